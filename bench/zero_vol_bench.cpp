// Wall time of ks_zero_vol on a 1 GiB file-backed log volume, side by side
// with dd writing the same byte range of the same file in 1 MiB blocks.
//
//   zero_vol_bench [--dir DIR] [--runs N] [--sync]
//
// The volume is a sparse regular file of 2097152 + 16 blocks in DIR (default:
// the temporary directory), sized through the real system calls and built with
// ks_build_sb, so the range is blocks 16 to 2097151. Both writers overwrite
// blocks that are already allocated (one untimed warm-up run each), the runs
// alternate, and the file is flushed to the disk between runs, outside the
// timing, so that neither writer pays for the other's write-back. --sync
// makes each timed run include its own flush (dd's conv=fsync).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>

#include "host/host.h"
#include "host/posix/posix_host.h"
#include "logadmin/superblock.h"
#include "logadmin/volume_init.h"
#include "runtime/messages.h"

namespace {

[[noreturn]] void usage() {
    std::fputs("usage: zero_vol_bench [--dir DIR] [--runs N] [--sync]\n", stderr);
    std::exit(3);
}

constexpr std::uint64_t volume_blocks = 2097152 + 16;

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void flush_file(const std::string& path) {
    int fd = host().open(path.c_str(), O_RDWR, 0);
    if (fd >= 0) {
        host().fsync(fd);
        host().close(fd);
    }
}

// One timed ks_zero_vol run, open and close included (dd opens its file too).
double time_ours(const std::string& path, bool sync) {
    auto t0 = clock_type::now();
    int fd = host().open(path.c_str(), O_RDWR, 0);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    if (ks_zero_vol(path.c_str(), fd) != 0) std::exit(1);
    if (sync) host().fsync(fd);
    host().close(fd);
    return seconds_since(t0);
}

double time_dd(const kest::child_spec& dd) {
    auto t0 = clock_type::now();
    kest::child_result result;
    if (host().run(dd, &result) != 0 || !result.exited() || result.exit_code() != 0) {
        std::fputs("zero_vol_bench: dd failed\n", stderr);
        std::exit(1);
    }
    return seconds_since(t0);
}

std::string join(const std::vector<std::string>& argv) {
    std::string s;
    for (const auto& a : argv) s += (s.empty() ? "" : " ") + a;
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = std::filesystem::temp_directory_path().string();
    int runs = 5;
    bool sync = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (a == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
            if (runs < 1) usage();
        } else if (a == "--sync") {
            sync = true;
        } else {
            usage();
        }
    }

    static kest::posix_host real;
    kest::set_host(&real);
    zr_i18n_setup("zero_vol_bench");

    const std::string path = dir + "/kest-zero-vol-" + std::to_string(host().getpid()) + ".img";
    {
        int fd = host().open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0) {
            std::perror(path.c_str());
            return 1;
        }
        host().close(fd);
    }
    std::filesystem::resize_file(path, volume_blocks * ks_block_size);

    int fd = host().open(path.c_str(), O_RDWR, 0);
    int built = fd >= 0 ? ks_build_sb("bench", path.c_str(), nullptr, fd) : -1;
    if (fd >= 0) host().close(fd);
    if (built != 0) {
        host().unlink(path.c_str());
        return 1;
    }
    ks_volrec own;
    ks_sb_own(ks_super, &own);
    const std::uint64_t first = ks_sb1_blk, end = own.vr_size;
    const std::uint64_t offset = first * ks_block_size, bytes = (end - first) * ks_block_size;

    // The same range: byte offset and byte count, in 1 MiB writes.
    kest::child_spec dd;
    kest::host_stat st;
    dd.path = host().stat("/bin/dd", &st) == 0 ? "/bin/dd" : "/usr/bin/dd";
    dd.argv = {"dd", "if=/dev/zero", "of=" + path, "bs=1M", "oflag=seek_bytes",
               "seek=" + std::to_string(offset), "iflag=count_bytes",
               "count=" + std::to_string(bytes),
               sync ? "conv=notrunc,fsync" : "conv=notrunc", "status=none"};
    dd.in = kest::child_stream::null;
    dd.out = kest::child_stream::null;

    std::printf("volume: %s, blocks %llu to %llu (%llu bytes from byte %llu)%s\n", path.c_str(),
                static_cast<unsigned long long>(first), static_cast<unsigned long long>(end - 1),
                static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(offset),
                sync ? ", flushed in the timing" : "");
    std::printf("dd: %s\n", join(dd.argv).c_str());

    time_ours(path, sync);
    flush_file(path);
    time_dd(dd);
    flush_file(path);

    std::vector<double> ours, theirs;
    for (int i = 0; i < runs; ++i) {
        ours.push_back(time_ours(path, sync));
        flush_file(path);
        theirs.push_back(time_dd(dd));
        flush_file(path);
        std::printf("run %d: ks_zero_vol %.1f ms, dd %.1f ms\n", i + 1, ours.back() * 1e3,
                    theirs.back() * 1e3);
    }
    host().unlink(path.c_str());

    const double a = median(ours), b = median(theirs);
    std::printf("median of %d: ks_zero_vol %.1f ms (%.0f MiB/s), dd %.1f ms (%.0f MiB/s)\n", runs,
                a * 1e3, bytes / a / 1048576, b * 1e3, bytes / b / 1048576);
    std::printf("ratio ks_zero_vol / dd: %.3f (target at most 1.2)\n", a / b);
    return 0;
}
