// Wall time of one configuration pass over a large configuration file: read a
// file of N records on one local log device, mark every record not attached,
// and rewrite the file, for N = 10,000 and N = 100,000.
//
//   config_bench [--dir DIR] [--runs N]
//
// Each size gets an untimed warm-up pass and then N timed passes (default 5)
// on a simulated host made in a fresh directory under DIR (default: the
// temporary directory). Before each pass the file is put back, outside the
// timing, with every record attached, so every pass really changes every
// record and rewrites the file. A pass is ks_config_read, ks_config_umnt of
// each record in list order, ks_config_write and ks_config_free: the work the
// command does on such a file, with the rewrite's fsync calls included. It
// prints each pass, the median of each size and the ratio of the medians; the
// work is linear when the ratio stays near 10 (the target is at most 12).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/sim/init_root.h"
#include "host/sim/sim_host.h"
#include "host/sim/sim_root.h"
#include "logadmin/config_file.h"
#include "runtime/messages.h"

namespace {

using clock_type = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "config_bench: %s\n", why.c_str());
    std::exit(1);
}

// The file as the facility's commands would have left it, every record attached.
std::string config_text(int records) {
    std::string text = "#\n# benchmark configuration\n#\n";
    char line[160];
    for (int i = 0; i < records; ++i) {
        std::snprintf(line, sizeof line, "%-12s\t%-17s\t%-30s\t%s\n", "dg1", "/dev/kest/zrlog1",
                      ("/dev/zr/rdsk/dg1/vol" + std::to_string(i)).c_str(), "yes");
        text += line;
    }
    return text;
}

void put_back(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) fail("cannot write " + path);
}

// One pass; the seconds it took.
double pass(int records) {
    const auto t0 = clock_type::now();
    if (ks_config_read() != 0) fail("the configuration could not be read");
    int marked = 0;
    for (const ks_cfgrec* r = ks_cfgptr; r != nullptr; r = r->cfg_next) {
        if (ks_config_umnt(r->cfg_dg, r->cfg_dev, r->cfg_log) != 0) fail("a record went missing");
        ++marked;
    }
    if (ks_config_write() != 0) fail("the configuration could not be written");
    ks_config_free();
    const double seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
    if (marked != records) fail("the file did not read back whole");
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    std::string base = std::filesystem::temp_directory_path().string();
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc) {
            base = argv[++i];
        } else if (a == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else {
            std::fputs("usage: config_bench [--dir DIR] [--runs N]\n", stderr);
            return 3;
        }
    }
    if (runs < 1) fail("--runs needs a positive count");

    std::string dir = base + "/config_bench_XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) fail("cannot make a directory under " + base);
    std::string error;
    if (!kest::sim::init_root(dir, "", &error)) fail(error);
    kest::sim::sim_root root;
    if (!kest::sim::sim_root::open(dir, &root, &error)) fail(error);
    std::vector<double> medians;
    {
        kest::sim::scoped_host installed(root);
        zr_i18n_setup("kestattach");
        const std::string file = root.real("/etc/kest/config");
        for (const int records : {10000, 100000}) {
            const std::string text = config_text(records);
            put_back(file, text);
            pass(records);  // warm-up
            std::vector<double> times;
            for (int r = 0; r < runs; ++r) {
                put_back(file, text);
                times.push_back(pass(records));
                std::printf("N=%-7d run %d: %8.2f ms\n", records, r + 1, times.back() * 1e3);
            }
            medians.push_back(median(times));
            std::printf("N=%-7d median: %8.2f ms\n", records, medians.back() * 1e3);
        }
    }
    std::printf("ratio 100000/10000: %.2f (target: at most 12)\n", medians[1] / medians[0]);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
