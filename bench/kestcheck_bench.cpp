// Times `kestcheck` over 1,000 and 10,000 bindings on simulated hosts: 31 log
// devices, the bindings spread over them in turn, volumes made with
// `kestsim volume --blank`, the first 124 bindings (four on each device)
// attached and recorded so, the rest recorded not attached. Every run must find
// everything in agreement (status 0). It reports the median wall time and the
// check's own CPU time of the runs, per binding, and the ratio of the two
// sizes' medians: a check that grows no faster than its records stays near 10.
//
// Usage: kestcheck_bench [--runs N] [--keep]
#include "bench/sim_program_runs.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using bench::median;
using bench::run;
using bench::run_times;

constexpr int devices = 31;
constexpr int held_per_device = 4;

bool must(const std::vector<std::string>& args) { return bench::must("kestcheck_bench", "kestsim", args); }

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
    bench::options options;
    if (!bench::parse_options("kestcheck_bench", argc, argv, &options)) return 2;
    const int runs = options.runs;
    const std::string base = bench::bench_directory();
    if (base.empty()) return 1;
    const char* tmpl = base.c_str();

    size_result small, large;
    const bool ok = time_size(tmpl, 1000, runs, &small) && time_size(tmpl, 10000, runs, &large);
    if (ok) {
        std::printf("10,000 against 1,000 bindings: wall %.2f times, own CPU %.2f times\n",
                    large.wall / small.wall, small.cpu > 0 ? large.cpu / small.cpu : 0.0);
    }
    if (!options.keep) {
        std::error_code ec;
        std::filesystem::remove_all(tmpl, ec);
    } else {
        std::printf("hosts kept under %s\n", tmpl);
    }
    return ok ? 0 : 1;
}
