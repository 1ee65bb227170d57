/*
 * Runs a function or a program in a forked child under a limit on address space and time, and
 * reports how it ended. Both entry points note the start, fork, set the limit in the child alone
 * and let the parent poll in wait_limited, which reaps the child and fills in the result. The
 * child ends in _exit or execv, so it does not return into the caller's code. Exit codes 124 to
 * 127 mark failures around the work, though the work can give the same numbers itself.
 */
#include "tests/support/memory_limit.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "tests/support/files.h"

namespace kest::test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer reserves a vast range of addresses for its shadow memory, so such a build
// cannot work under RLIMIT_AS.
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
#else
constexpr bool address_sanitizer = false;
#endif

double now_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void limit_address_space(std::uint64_t limit) {
    if (!address_sanitizer) {
        const rlimit r{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        if (::setrlimit(RLIMIT_AS, &r) != 0) ::_exit(125);
    }
}

// Waits for the child, killing it once max_seconds have passed.
limited_run wait_limited(pid_t pid, double start, double max_seconds) {
    limited_run run;
    int status = 0;
    rusage usage{};
    for (;;) {
        // WNOHANG gives 0 while the child runs, which leaves the loop free to watch the clock.
        const pid_t got = ::wait4(pid, &status, WNOHANG, &usage);
        if (got == pid) break;
        if (got < 0 && errno != EINTR) throw std::runtime_error("wait4 failed");
        if (!run.timed_out && now_seconds() - start > max_seconds) {
            ::kill(pid, SIGKILL);
            // The loop goes on, since the killed child must still be reaped; the flag keeps the
            // signal from being sent again.
            run.timed_out = true;
        }
        const timespec pause{0, 2'000'000};
        ::nanosleep(&pause, nullptr);
    }
    run.seconds = now_seconds() - start;
    run.peak_rss_kib = usage.ru_maxrss;
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return run;
}

}  // namespace

bool memory_limit_applies() { return !address_sanitizer; }

limited_run run_limited(const std::function<int()>& fn, std::uint64_t limit, double max_seconds) {
    std::fflush(nullptr);  // the child must not write the parent's buffered output again
    const double start = now_seconds();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        limit_address_space(limit);
        int status = 126;
        try {
            // fn works on the child's copy of memory: the parent sees only the low 8 bits of its
            // result, so -1 arrives as 255.
            status = fn();
        } catch (...) {
            // An exception escaping the work is a failure of its own kind.
            status = 124;
        }
        // _exit does not flush stdio, so output still buffered would be lost.
        std::fflush(nullptr);
        ::_exit(status & 0xFF);
    }
    return wait_limited(pid, start, max_seconds);
}

limited_run run_program_limited(const std::string& program, const std::vector<std::string>& args,
                                std::uint64_t limit, double max_seconds) {
    const temp_dir dir("kest-limit-");
    const std::string out_path = dir.file("out");
    const std::string err_path = dir.file("err");
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers go into words, which must not change before execv.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    std::fflush(nullptr);
    const double start = now_seconds();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // Set after the output files are open; the limit stays in force across execv.
        limit_address_space(limit);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    limited_run run = wait_limited(pid, start, max_seconds);
    // Read before the return, when dir removes the files.
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    return run;
}

}  // namespace kest::test
