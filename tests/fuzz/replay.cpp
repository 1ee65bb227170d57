// Runs a fuzz target's exercise over every file of the corpus directories (or
// the files) given, so that each build and the sanitizer build try the inputs
// the fuzzers keep: fuzz_replay TARGET PATH... Ends with "N passed, 0 failed";
// a finding ends it through the sanitizer, the crash itself or the broken
// contract's abort.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/exercises.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: fuzz_replay TARGET PATH...\n", stderr);
        return 2;
    }
    const kest::fuzz::exercise_fn exercise = kest::fuzz::find_exercise(argv[1]);
    if (exercise == nullptr) {
        std::fprintf(stderr, "fuzz_replay: no target %s\n", argv[1]);
        return 2;
    }
    std::vector<std::filesystem::path> inputs;
    for (int i = 2; i < argc; ++i) {
        const std::filesystem::path p = argv[i];
        if (std::filesystem::is_directory(p)) {
            for (const auto& e : std::filesystem::directory_iterator(p))
                if (e.is_regular_file()) inputs.push_back(e.path());
        } else {
            inputs.push_back(p);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) {
        std::fputs("fuzz_replay: no inputs\n", stderr);
        return 1;
    }
    for (const auto& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "fuzz_replay: cannot read %s\n", path.c_str());
            return 1;
        }
        const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                               std::istreambuf_iterator<char>());
        exercise(bytes.data(), bytes.size());
    }
    std::printf("%zu passed, 0 failed\n", inputs.size());
    return 0;
}
