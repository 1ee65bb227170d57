// Times `kestattach -a` on a simulated host with 31 log devices and 124
// bindings (four volumes on each device): the command's own CPU time per
// binding, without the tools it runs (zrprint, zredit), beside the wall time
// of the whole run. Median of the runs; each run starts from every volume
// detached (`kestdetach -a`, not timed).
//
// Usage: attach_all_bench [--runs N] [--keep]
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
constexpr int volumes_per_device = 4;
constexpr int bindings = devices * volumes_per_device;

bool must(const std::string& program, const std::vector<std::string>& args) {
    return bench::must("attach_all_bench", program, args);
}

}  // namespace

int main(int argc, char** argv) {
    bench::options options;
    if (!bench::parse_options("attach_all_bench", argc, argv, &options)) return 2;
    const int runs = options.runs;
    const std::string base = bench::bench_directory();
    if (base.empty()) return 1;
    const char* tmpl = base.c_str();
    const std::string root = std::string(tmpl) + "/root";
    setenv("KEST_SIMROOT", root.c_str(), 1);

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
        run_times t = run("kestattach", {"-a"});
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
    if (!options.keep) {
        std::error_code ec;
        std::filesystem::remove_all(tmpl, ec);
    } else {
        std::printf("host kept: KEST_SIMROOT=%s\n", root.c_str());
    }
    return 0;
}
