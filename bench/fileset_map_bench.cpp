// Times zrfsdump where its cost grows with the size of a file system: finding
// the default fileset among 1,000 and 10,000 (zrfsdump cat of a file in it),
// and mapping and dumping a file of 1,000 and 100,000 extents in both
// organisations; with the peak resident memory of each run. With --hostile it
// also runs zrfsdump super on an image that claims a terabyte and whose
// fileset header file claims nearly all of it, and zrfsdump inode on a
// version 1 image whose block size is 2^32 - 1, each under a time bound and a
// memory limit.
//
//   fileset_map_bench [--zrfsdump PATH] [--runs N] [--hostile SECONDS]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/memory_limit.h"
#include "zrfsmake/zrfs_image.h"
#include "tests/support/zrfs_size_images.h"

namespace {

using kest::test::limited_run;
using kest::zrfsmake::zrfs_image;

struct options {
    std::string zrfsdump = std::string(KEST_BIN_DIR) + "/zrfsdump";
    int runs = 5;
    double hostile = 0;  // seconds; 0: the hostile images are not run
};

template <class T>
T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[(v.size() - 1) / 2];
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Lays out and writes an image in a child process, saying how long that
// took: the benchmark's own process stays small, so that the peak resident
// memory of the runs it forks is theirs alone.
void make_image(const std::function<zrfs_image()>& lay_out, const std::string& path,
                const std::string& what) {
    const limited_run made = kest::test::run_limited(
        [&] {
            const auto t0 = std::chrono::steady_clock::now();
            const zrfs_image img = lay_out();
            const double laid = seconds_since(t0);
            img.write(path);
            std::printf("%-44s laid out in %.2f s, written in %.2f s\n", what.c_str(), laid,
                        seconds_since(t0) - laid);
            return 0;
        },
        std::uint64_t{16} << 30, 3600);
    if (made.exit_code != 0) throw std::runtime_error("cannot make the image: " + what);
}

// One untimed run, then runs timed ones: the median wall time and peak RSS.
void measure(const options& o, const char* what, const std::vector<std::string>& args) {
    constexpr std::uint64_t limit = std::uint64_t{4} << 30;
    const limited_run warm = kest::test::run_program_limited(o.zrfsdump, args, limit, 600);
    if (warm.exit_code != 0) {
        std::printf("%-44s FAILED: exit %d signal %d: %s", what, warm.exit_code, warm.signal,
                    warm.err.c_str());
        return;
    }
    std::vector<double> times;
    std::vector<long> rss;
    for (int i = 0; i < o.runs; ++i) {
        const limited_run r = kest::test::run_program_limited(o.zrfsdump, args, limit, 600);
        times.push_back(r.seconds);
        rss.push_back(r.peak_rss_kib);
    }
    std::printf("%-44s median %8.4f s   peak RSS %6.1f MiB\n", what, median(times),
                static_cast<double>(median(rss)) / 1024);
}

void hostile_run(const options& o, const char* what, const std::vector<std::string>& args) {
    constexpr std::uint64_t limit = std::uint64_t{4} << 30;
    const limited_run r = kest::test::run_program_limited(o.zrfsdump, args, limit, o.hostile);
    std::printf("%-44s %s exit %d signal %d after %.2f s, peak RSS %.1f MiB\n", what,
                r.timed_out ? "TIMED OUT," : "", r.exit_code, r.signal, r.seconds,
                static_cast<double>(r.peak_rss_kib) / 1024);
    if (!r.err.empty()) std::printf("    stderr: %s", r.err.c_str());
}

int run(const options& o) {
    const kest::test::temp_dir dir("kest-bench-");
    std::printf("zrfsdump: %s, %d runs each\n\n", o.zrfsdump.c_str(), o.runs);

    for (const std::uint32_t n : {1000u, 10000u}) {
        const std::string name = "filesets " + std::to_string(n);
        const std::string path = dir.file("filesets.img");
        make_image([&] { return zrfs_image(kest::test::many_filesets(n)); }, path, name);
        measure(o, ("cat, default fileset of " + std::to_string(n)).c_str(), {"cat", path, "2"});
    }
    std::printf("\n");
    for (const bool typed : {false, true}) {
        for (const std::uint32_t n : {1000u, 100000u}) {
            const std::string name =
                std::string(typed ? "typed" : "direct/indirect") + " " + std::to_string(n);
            const std::string path = dir.file("extents.img");
            make_image([&] { return zrfs_image(kest::test::many_extents(n, typed)); }, path,
                       name);
            // The last extent: the farthest a map walks.
            const std::string last = std::to_string((std::uint64_t{2} * n - 2) * 8192);
            measure(o, ("map of last extent, " + name).c_str(), {"map", path, "2", last, "999"});
            measure(o, ("inode, " + name).c_str(), {"inode", path, "2", "999"});
        }
    }

    if (o.hostile > 0) {
        std::printf("\n");
        const std::string path = dir.file("hostile.img");
        make_image(
            [] {
                zrfs_image img(kest::test::terabyte_device());
                kest::test::stretch_header_file(img);
                return img;
            },
            path, "a terabyte claimed");
        hostile_run(o, "super, header file stretched over 1 TiB", {"super", path});
        make_image(
            [] {
                kest::zrfsmake::image_desc d{.version = 1, .nblocks = 96};
                d.filesets = {{.index = 999, .files = {{.ino = 2, .data = {1, 2, 3}}}}};
                zrfs_image img(d);
                img.set_super_word(0x094, 1);                 // fsb_inoperblk
                img.set_super_word(0x020, 0xFFFFFFFF, true);  // fsb_blksize, resealed
                return img;
            },
            path, "version 1, block size 2^32 - 1");
        hostile_run(o, "inode, version 1 of block size 2^32 - 1", {"inode", path, "2"});
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--zrfsdump" && i + 1 < argc) {
            o.zrfsdump = argv[++i];
        } else if (a == "--runs" && i + 1 < argc) {
            o.runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--hostile" && i + 1 < argc) {
            o.hostile = std::atof(argv[++i]);
        } else {
            std::fputs(
                "usage: fileset_map_bench [--zrfsdump PATH] [--runs N] [--hostile SECONDS]\n",
                stderr);
            return 2;
        }
    }
    try {
        return run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fileset_map_bench: %s\n", e.what());
        return 1;
    }
}
