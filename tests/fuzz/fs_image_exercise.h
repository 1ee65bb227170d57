// What the fuzz targets do with one input: serve its bytes as a device from
// memory and walk the file-system library over it as its callers would. Shared
// by the libFuzzer targets and the replay program that every build runs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kest::fuzz {

// Opens the bytes as a file system with each kind of check and goes no
// further than the super block.
void exercise_open(const std::uint8_t* data, std::size_t size);

// Opens the bytes without the super block's checksums (so that changed
// geometry reaches the code behind it), lists the filesets, opens each, reads
// inodes, maps offsets of each inode and reads its data, the log inode too.
void exercise_walk(const std::uint8_t* data, std::size_t size);

}  // namespace kest::fuzz
