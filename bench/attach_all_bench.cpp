// Times `kestattach -a` on a simulated host with 31 log devices and 124
// bindings (four volumes on each device): the command's own CPU time per
// binding, without the tools it runs (zrprint, zredit), beside the wall time
// of the whole run. Median of the runs; each run starts from every volume
// detached (`kestdetach -a`, not timed).
//
// Usage: attach_all_bench [--runs N] [--keep]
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
constexpr int volumes_per_device = 4;
constexpr int bindings = devices * volumes_per_device;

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
    double wall = 0;      // seconds, the whole run with its children
    double own_cpu = 0;   // seconds of user and system time of the command alone
};

// Runs a program with its output discarded. The command's own CPU time is read
// from /proc while it is a zombie (waitid with WNOWAIT): the utime and stime
// fields there exclude its children, which its rusage would include.
run_times run(const std::string& program, const std::vector<std::string>& args,
              const std::string& argv0) {
    std::vector<std::string> words{argv0};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    run_times t;
    std::fflush(stdout);  // the child must not write this process's buffered lines again
    double start = now_seconds();
    pid_t pid = fork();
    if (pid < 0) return t;
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    t.wall = now_seconds() - start;
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    // Fields after the command name in parentheses: state is field 3, utime 14, stime 15.
    std::size_t close = text.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(text.substr(close + 2));
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        if (f.size() > 13) {
            double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
            t.own_cpu = (std::stod(f[11]) + std::stod(f[12])) / ticks;
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    t.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return t;
}

bool must(const std::string& program, const std::vector<std::string>& args) {
    run_times t = run(sim_bin(program), args, program);
    if (t.status != 0) {
        std::string line = program;
        for (const auto& a : args) line += " " + a;
        std::fprintf(stderr, "attach_all_bench: setup step failed: %s\n", line.c_str());
        return false;
    }
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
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
            std::fprintf(stderr, "usage: attach_all_bench [--runs N] [--keep]\n");
            return 2;
        }
    }
    char tmpl[] = "/tmp/kest-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = std::string(tmpl) + "/root";
    setenv("KEST_SIMROOT", root.c_str(), 1);
    for (const char* v : {"KEST_SIM_FAIL_AT", "KEST_SIM_CRASH_AT", "KEST_SIM_TRACE", "LC_ALL",
                          "LC_MESSAGES", "LANG"}) {
        unsetenv(v);
    }

    std::printf("setting up %d log devices and %d log volumes in %s ...\n", devices, bindings,
                root.c_str());
    if (!must("kestsim", {"init"})) return 1;
    std::string config;
    for (int d = 1; d <= devices; ++d) {
        if (!must("kestsim", {"logdev", "zrlog" + std::to_string(d)})) return 1;
        for (int v = 0; v < volumes_per_device; ++v) {
            std::string dg = "dg" + std::to_string(1 + d % 2);
            std::string vol = "v" + std::to_string(d) + "_" + std::to_string(v);
            if (!must("kestsim", {"volume", dg, vol})) return 1;
            config += dg + "\t/dev/kest/zrlog" + std::to_string(d) + "\t/dev/zr/rdsk/" + dg + "/" +
                      vol + "\tno\n";
        }
    }
    // One disk group per device, as the driver requires of its volumes.
    std::ofstream(root + "/etc/kest/config") << config;

    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        run_times t = run(sim_bin("kestattach"), {"-a"}, "kestattach");
        if (t.status != 0) {
            std::fprintf(stderr, "attach_all_bench: kestattach -a ended with %d\n", t.status);
            return 1;
        }
        wall.push_back(t.wall);
        cpu.push_back(t.own_cpu);
        std::printf("run %d: wall %.3f s, own CPU %.3f s (%.3f ms per binding)\n", i + 1, t.wall,
                    t.own_cpu, t.own_cpu * 1000 / bindings);
        if (!must("kestdetach", {"-a"})) return 1;
    }
    std::printf("median of %d: wall %.3f s for %d bindings; own CPU %.3f ms per binding "
                "(excluding zrprint and zredit)\n",
                runs, median(wall), bindings, median(cpu) * 1000 / bindings);
    if (!keep) {
        std::error_code ec;
        std::filesystem::remove_all(tmpl, ec);
    } else {
        std::printf("host kept: KEST_SIMROOT=%s\n", root.c_str());
    }
    return 0;
}
