// Work run in a child process under a memory limit and a time bound, so that
// a test of a memory or time bound fails when the bound is broken instead of
// making the machine swap or the suite hang.
//
// The child is a fork of the caller: a callable runs there and its result is
// the child's exit status; a program is executed there with its arguments.
// The address space (RLIMIT_AS) is capped, so an allocation past the limit
// fails in the child (std::bad_alloc, a null malloc) and the child's end tells
// how. Under AddressSanitizer, whose shadow memory needs far more address
// space than any such limit, only the time bound applies.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kest::test {

inline constexpr std::uint64_t default_memory_limit = std::uint64_t{256} << 20;

struct limited_run {
    int exit_code = -1;      // -1 when a signal ended the child
    int signal = 0;          // the signal that ended it (SIGKILL after a timeout)
    bool timed_out = false;  // killed when the time bound passed
    long peak_rss_kib = 0;   // the child's peak resident memory (ru_maxrss)
    double seconds = 0;      // its wall time
    std::string out;         // a program's standard output
    std::string err;         // a program's standard error
};

// Whether the memory limit is applied in this build.
bool memory_limit_applies();

// Runs fn in a child process under a limit of limit bytes of address space;
// its result is the child's exit status (0 to 255). The child is killed when
// it runs longer than max_seconds.
limited_run run_limited(const std::function<int()>& fn,
                        std::uint64_t limit = default_memory_limit, double max_seconds = 60);

// Runs program with args (argv[0] the program's path) likewise, its two
// outputs captured.
limited_run run_program_limited(const std::string& program, const std::vector<std::string>& args,
                                std::uint64_t limit = default_memory_limit,
                                double max_seconds = 60);

}  // namespace kest::test
