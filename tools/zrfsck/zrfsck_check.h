// A read-only check of a zrfs file system's structures: the super block, the
// OLT, every fileset header and overlay chain, every inode list and in-use
// inode and every extent of their maps, with the ownership of every device
// block. Damage is reported and the walk goes on past it; what cannot be
// walked at all stops only that walk.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fslib/fs_handle.h"
#include "tools/zrfsck/zrfsck_findings.h"

namespace zrfsck {

// How a file system is opened for a check: read-only, with the magic and
// version checks alone (the rest is checked, and reported, by the check),
// and without flushing the block device, which would open it for writing.
inline constexpr std::uint32_t open_options = FSO_MAGIC | FSO_VERSION | FSO_NOFLUSH;

struct check_result {
    check_counts counts{};
    finding_list findings{};
    std::vector<std::string> warnings{};  // what could not be gone through
};

// The device's real size in bytes as the host tells it for the descriptor
// fh reads (a regular file's size, a device's end); -1 with errno when it
// cannot be told. A snapshot is read through its mount point: its size is
// that of the file system it shows.
std::int64_t device_bytes(const fs_handle* fh);

// Checks the file system open on fh, whose device holds device_bytes bytes.
// work bounds the mappings and block reads of each walk. Throws
// std::bad_alloc when memory runs out.
check_result check_file_system(fs_handle* fh, std::uint64_t device_bytes,
                               std::uint64_t work = std::numeric_limits<std::uint64_t>::max());

}  // namespace zrfsck
