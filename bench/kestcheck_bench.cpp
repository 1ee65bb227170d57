// Times `kestcheck` over 1,000 and 10,000 bindings on simulated hosts: 31 log
// devices, the bindings spread over them in turn, volumes made with
// `kestsim volume --blank`, the first 124 bindings (four on each device)
// attached and recorded so, the rest recorded not attached. Every run must find
// everything in agreement (status 0). It reports the median wall time and the
// check's own CPU time of the runs, per binding, and the ratio of the two
// sizes' medians: a check that grows no faster than its records stays near 10.
//
// Usage: kestcheck_bench [--runs N] [--keep]
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int devices = 31;
constexpr int held_per_device = 4;

std::string sim_bin(const std::string& program) {
    return std::string(KEST_SIM_BIN_DIR) + "/" + program;
}

double now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct run_times {
    int status = -1;
    double wall = 0;     // seconds
    double own_cpu = 0;  // user and system seconds of the program itself
};

// Runs a program with its output discarded; its CPU time is read from /proc
// while it is a zombie (waitid with WNOWAIT).
run_times run(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    run_times t;
    std::fflush(stdout);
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

bool must(const std::vector<std::string>& args) {
    if (run("kestsim", args).status == 0) return true;
    std::string line = "kestsim";
    for (const auto& a : args) line += " " + a;
    std::fprintf(stderr, "kestcheck_bench: setup step failed: %s\n", line.c_str());
    return false;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct size_result {
    double wall = 0;
    double cpu = 0;
};

// A host of n bindings under root; false when a step failed.
bool make_host(const std::string& root, int n) {
    setenv("KEST_SIMROOT", root.c_str(), 1);
    if (!must({"init"})) return false;
    for (int d = 1; d <= devices; ++d) {
        const std::string dev = "/dev/kest/zrlog" + std::to_string(d);
        if (!must({"logdev", "zrlog" + std::to_string(d)}) || !must({"driver", "define", dev, "dg1"}))
            return false;
    }
    std::string config = "# kestcheck_bench\n";
    for (int i = 0; i < n; ++i) {
        const std::string vol = "v" + std::to_string(i);
        const std::string path = "/dev/zr/rdsk/dg1/" + vol;
        const std::string dev = "/dev/kest/zrlog" + std::to_string(1 + i % devices);
        if (!must({"volume", "--blank", "dg1", vol, "64"})) return false;
        const bool held = i < devices * held_per_device;
        if (held && !must({"driver", "attach", dev, path})) return false;
        config += "dg1\t" + dev + "\t" + path + (held ? "\tyes\n" : "\tno\n");
        if ((i + 1) % 1000 == 0) std::printf("  %d volumes made\n", i + 1);
    }
    std::ofstream(root + "/etc/kest/config") << config;
    return true;
}

bool time_size(const std::string& base, int n, int runs, size_result* result) {
    const std::string root = base + "/root" + std::to_string(n);
    std::printf("setting up %d bindings on %d log devices in %s ...\n", n, devices, root.c_str());
    if (!make_host(root, n)) return false;
    std::vector<double> wall, cpu;
    run("kestcheck", {"-q"});  // warm-up, not timed
    for (int i = 0; i < runs; ++i) {
        const run_times t = run("kestcheck", {"-q"});
        if (t.status != 0) {
            std::fprintf(stderr, "kestcheck_bench: kestcheck ended with %d\n", t.status);
            return false;
        }
        wall.push_back(t.wall);
        cpu.push_back(t.own_cpu);
        std::printf("  %d bindings, run %d: wall %.3f s, own CPU %.3f s\n", n, i + 1, t.wall,
                    t.own_cpu);
    }
    result->wall = median(wall);
    result->cpu = median(cpu);
    std::printf("  median of %d: wall %.3f s (%.1f us per binding), own CPU %.3f s\n", runs,
                result->wall, result->wall * 1e6 / n, result->cpu);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--keep") == 0) {
            keep = true;
        } else {
            std::fprintf(stderr, "usage: kestcheck_bench [--runs N] [--keep]\n");
            return 2;
        }
    }
    char tmpl[] = "/tmp/kest-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    for (const char* v : {"KEST_SIM_FAIL_AT", "KEST_SIM_CRASH_AT", "KEST_SIM_TRACE", "LC_ALL",
                          "LC_MESSAGES", "LANG"}) {
        unsetenv(v);
    }

    size_result small, large;
    const bool ok = time_size(tmpl, 1000, runs, &small) && time_size(tmpl, 10000, runs, &large);
    if (ok) {
        std::printf("10,000 against 1,000 bindings: wall %.2f times, own CPU %.2f times\n",
                    large.wall / small.wall, small.cpu > 0 ? large.cpu / small.cpu : 0.0);
    }
    if (!keep) {
        std::error_code ec;
        std::filesystem::remove_all(tmpl, ec);
    } else {
        std::printf("hosts kept under %s\n", tmpl);
    }
    return ok ? 0 : 1;
}
