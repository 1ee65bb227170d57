// Inode lists read in long sequential pieces: a list file of version 2 and
// later through its block map, a run at a time (holes hold no inode and are
// passed over), and the version 1 lists at their fixed places in the
// allocation units. Each in-use inode goes to check_inode. Damage in one
// piece of a list stops the reading of that piece only, and a map that
// cannot be walked stops that list only.
#pragma once

#include <cstdint>

#include "tools/zrfsck/zrfsck_context.h"

namespace zrfsck {

// The first bound inodes of fileset's inode list (list 0, or its second list
// 1), whose list file is inode list_ino of the structural fileset with image
// list_inode.
void walk_inode_list(check_context& ctx, std::uint32_t fileset, int list, std::uint32_t list_ino,
                     const unsigned char* list_inode, std::uint32_t bound);

// The inodes of a version 1 file system (fileset 999): fsb_ninodes of them.
void walk_v1_inode_list(check_context& ctx);

}  // namespace zrfsck
