// The filesets of a file system of version 2 and later, found as the
// library finds them (one walk of the fileset header file, one of the usage
// file) with each rule an open would refuse reported: headers of an unknown
// format or a wrong checksum, the structural fileset's header missing before
// a user fileset's or given twice, inode-list inodes that are not inode
// lists, and (before version 4) filesets without a usage entry.
//
// Only the first header of an index counts, as for an open. A fileset is
// walked when its header is sound and its inode-list inode can be read; a
// header that fails its checksum is not trusted for the inodes it names.
#pragma once

#include <cstdint>
#include <vector>

#include "fslib/fileset_location.h"
#include "fslib/inodes.h"
#include "tools/zrfsck/zrfsck_context.h"

namespace zrfsck {

struct fileset_entry {
    std::uint32_t index = 0;
    std::uint64_t header_block = 0;  // its block in the fileset header file
    std::uint32_t ninodes = 0;
    std::uint32_t ninodes2 = 0;
    std::uint32_t ilistino = 0;
    std::uint32_t ilist2ino = 0;
    std::uint32_t nextidx = 0;
    std::uint64_t usage_block = 0;  // the usage file's block its entry is looked for from
    bool usage_found = false;
    bool walkable = false;  // its inode-list inodes are inode lists
};

struct fileset_table {
    // The structural fileset (index 1) and its inode-list inodes, read from
    // the initial extents.
    bool structural_found = false;
    fileset_entry structural{};
    unsigned char structural_ilist[ino_image_bytes] = {};
    unsigned char structural_ilist2[ino_image_bytes] = {};
    bool have_ilist2 = false;
    // The user filesets whose first header is sound, in header file order.
    std::vector<fileset_entry> users{};
};

// The most filesets kept: far more than file systems hold.
inline constexpr std::size_t max_filesets = std::size_t{1} << 18;

// Walks the header and usage files the OLT names into table.
void find_filesets(check_context& ctx, const fs_olt_info& olt, fileset_table* table);

// Reads inode ino of the structural fileset's inode list (a user fileset's
// inode-list inode) into dest. false when it cannot be read.
bool read_structural_inode(check_context& ctx, const fileset_table& table, std::uint32_t ino,
                           unsigned char* dest);

}  // namespace zrfsck
