// What the benchmarks that time the simulated programs share: running one
// with its output discarded and reading its own CPU time, the median of the
// runs, the command line every such benchmark takes, and a private host
// directory with the simulated host's variables cleared.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace bench {

inline std::string sim_bin(const std::string& program) {
    return std::string(KEST_SIM_BIN_DIR) + "/" + program;
}

inline double now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct run_times {
    int status = -1;
    double wall = 0;     // seconds, the whole run with its children
    double own_cpu = 0;  // user and system seconds of the program alone
};

// Runs the simulated program with its output discarded. Its own CPU time is
// read from /proc while it is a zombie (waitid with WNOWAIT): the utime and
// stime fields there exclude its children, which its rusage would include.
inline run_times run(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    run_times t;
    std::fflush(stdout);  // the child must not write this process's buffered lines again
    const double start = now_seconds();
    const pid_t pid = fork();
    if (pid < 0) return t;
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execv(sim_bin(program).c_str(), argv.data());
        _exit(127);
    }
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    t.wall = now_seconds() - start;
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat_file)),
                           std::istreambuf_iterator<char>());
    // Fields after the command name in parentheses: utime is field 14, stime 15.
    const std::size_t close = text.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(text.substr(close + 2));
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        if (f.size() > 13) {
            const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
            t.own_cpu = (std::stod(f[11]) + std::stod(f[12])) / ticks;
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    t.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return t;
}

// A setup step that must succeed; false after saying which failed.
inline bool must(const char* bench_name, const std::string& program,
                 const std::vector<std::string>& args) {
    if (run(program, args).status == 0) return true;
    std::string line = program;
    for (const auto& a : args) line += " " + a;
    std::fprintf(stderr, "%s: setup step failed: %s\n", bench_name, line.c_str());
    return false;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// "[--runs N] [--keep]": false after the usage line for anything else.
struct options {
    int runs = 5;
    bool keep = false;  // leave the hosts in place to look at
};
inline bool parse_options(const char* bench_name, int argc, char** argv, options* o) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            o->runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--keep") == 0) {
            o->keep = true;
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--keep]\n", bench_name);
            return false;
        }
    }
    return true;
}

// A new directory under /tmp for the benchmark's hosts, with the variables
// that would change what a simulated program does cleared; empty on failure.
inline std::string bench_directory() {
    char tmpl[] = "/tmp/kest-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        std::perror("mkdtemp");
        return {};
    }
    for (const char* v : {"KEST_SIM_FAIL_AT", "KEST_SIM_CRASH_AT", "KEST_SIM_TRACE", "LC_ALL",
                          "LC_MESSAGES", "LANG"}) {
        unsetenv(v);
    }
    return tmpl;
}

}  // namespace bench
