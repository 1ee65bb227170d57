// A new file system over a whole device, holding a list of regular files in
// fileset 999: what kestsim mkfs lays out.
//
// Files of up to 96 bytes are immediate data. Larger ones are laid out in
// extents of at most fresh_extent_bytes, one after the other: up to the
// inode's ten direct extents; past them, indirect extents (versions 1 and 2,
// every indirect entry one such extent) or typed extents in as few levels of
// typed indirect areas as hold them (versions 3 to 5). Short extents are what
// make the indirect and typed organisations appear on file systems of the
// sizes a simulated host has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zrfsmake/zrfs_image.h"

namespace kest::zrfsmake {

inline constexpr std::uint64_t fresh_extent_bytes = std::uint64_t{1} << 20;
inline constexpr std::uint32_t fresh_fileset = 999;

struct source_file {
    std::uint64_t size = 0;
    std::uint32_t permissions = 0644;  // the low 12 bits of the mode
    content_fn read{};                 // the file's bytes; may raise
};

struct fresh_options {
    std::uint32_t version = 4;         // 1 to 5
    std::uint32_t block_size = 8192;   // a power of two from 1024 to 8192
    std::uint64_t device_bytes = 0;    // the device's size; its whole blocks are the file system
    std::string name{};                // fsb_fname and fsb_fpack, at most 6 bytes
};

// The inode number of files[k].
inline std::uint32_t fresh_inode(std::size_t k) { return static_cast<std::uint32_t>(k + 2); }

// The description of the file system. Raises std::invalid_argument for options
// out of range, a file of 2^41 bytes or more, or a device of more blocks than
// the version addresses; image_full when the files cannot fit on the device
// (a zrfs_image of the description may raise it too, as it allocates).
image_desc fresh_file_system(const fresh_options& options, std::vector<source_file> files);

}  // namespace kest::zrfsmake
