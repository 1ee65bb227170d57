// What the zrfsck fuzz target does with one input: the bytes served as a
// device (as for the file-system targets, fs_image_input.h), opened as zrfsck
// opens it and checked whole.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kest::fuzz {

// Checks the device as zrfsck does, with a cap of work, and holds the check
// to its contract: nothing written, every finding a known kind placed where
// its kind says, the same report from a second check, a JSON document that
// reads back, and a file system found clean one the library opens with every
// check and whose every fileset opens.
void exercise_zrfsck_walk(const std::uint8_t* data, std::size_t size);

}  // namespace kest::fuzz
