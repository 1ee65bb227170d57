// libFuzzer target: arbitrary bytes as the device of a file system, taken
// through exercise_walk.
#include "tests/fuzz/fs_image_exercise.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kest::fuzz::exercise_walk(data, size);
    return 0;
}
