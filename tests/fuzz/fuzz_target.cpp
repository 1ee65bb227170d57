// A libFuzzer program: each input taken through the exercise of the target
// that KEST_FUZZ_TARGET names at build time.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/exercises.h"

#ifndef KEST_FUZZ_TARGET
#error "KEST_FUZZ_TARGET must name the target"
#endif

namespace {

constexpr kest::fuzz::exercise_fn exercise = kest::fuzz::find_exercise(KEST_FUZZ_TARGET);
static_assert(exercise != nullptr, "KEST_FUZZ_TARGET names no exercise");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    exercise(data, size);
    return 0;
}
