// One in-use inode: its image as zr_ino_validate judges it, its block count
// against fsb_blklimit, and every extent of its map through the library's own
// block map, each checked with fs_bad_extent and against the device's end
// and claimed with the blocks of the map itself (indirect blocks and typed
// indirect extents).
#pragma once

#include <cstdint>

#include "tools/zrfsck/zrfsck_context.h"

namespace zrfsck {

// Checks inode ino of fileset (in its second inode list when list is 1)
// whose image (ino_image_bytes) is ip. A free inode (mode 0) is passed over.
void check_inode(check_context& ctx, std::uint32_t fileset, std::uint32_t ino, int list,
                 const unsigned char* ip);

}  // namespace zrfsck
