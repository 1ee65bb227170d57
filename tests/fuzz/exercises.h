// Every fuzz target by name with its exercise: the libFuzzer programs and the
// replay program that every build runs over the corpora find them here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/fuzz/config_read_exercise.h"
#include "tests/fuzz/fs_image_exercise.h"
#include "tests/fuzz/log_super_exercise.h"
#include "tests/fuzz/tool_answer_exercise.h"
#include "tests/fuzz/zrfsck_walk_exercise.h"

namespace kest::fuzz {

using exercise_fn = void (*)(const std::uint8_t* data, std::size_t size);

struct exercise {
    std::string_view target;
    exercise_fn run;
};

inline constexpr exercise exercises[] = {
    {"fs_open", exercise_open},
    {"fs_walk", exercise_walk},
    {"fs_snapshot", exercise_snapshot},
    {"config_read", exercise_config_read},
    {"zrprint_answer", exercise_zrprint_answer},
    {"kestprint_answer", exercise_kestprint_answer},
    {"log_super", exercise_log_super},
    {"zrfsck_walk", exercise_zrfsck_walk},
};

// The exercise of a target, or null for a name that is none.
constexpr exercise_fn find_exercise(std::string_view target) {
    for (const exercise& e : exercises)
        if (e.target == target) return e.run;
    return nullptr;
}

}  // namespace kest::fuzz
