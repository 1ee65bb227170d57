// What the file-system fuzz targets do with one input: serve its bytes as a
// device from memory (fs_image_input.h says how its first bytes choose the
// node, the size the device answers for and what the walk asks) and take the
// file-system library over it as its callers would. Shared by the libFuzzer
// targets and the replay program that every build runs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kest::fuzz {

// Opens the bytes as a file system with each kind of check and goes no
// further than the super block: what opens and what is refused must follow
// from the super block's checks, and the handle must hold what the device
// does.
void exercise_open(const std::uint8_t* data, std::size_t size);

// Opens the bytes without the checksums or the version check (so that
// changed geometry reaches the code behind it) and walks the file system
// (fs_walk.h).
void exercise_walk(const std::uint8_t* data, std::size_t size);

// The bytes as the view of a mounted snapshot: the snapshot device holds
// their super block under the snapshot magic, the mount table names its
// mount point, whose answers (right, or wrong as the input's faults ask) are
// the device's own geometry and names, and whose snapshot reads show the
// bytes. The mounted-device check and the opens must judge those answers as
// they are, and the walk reads through the snapshot.
void exercise_snapshot(const std::uint8_t* data, std::size_t size);

}  // namespace kest::fuzz
