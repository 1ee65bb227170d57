// Writes the seeds that the library's own builders make into the corpus
// directories of their targets, as the corpus's starting point:
// write_fuzz_seeds CORPUS_DIR writes the image builder's zrfs images into
// CORPUS_DIR/fs_image and log volume super block areas made by the log volume
// initialiser into CORPUS_DIR/log_super.
#include <fcntl.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/log_volume_format.h"
#include "logadmin/volume_init.h"
#include "tests/support/scripted_host.h"
#include "tests/support/zrfs_image.h"

namespace {

constexpr const char* volume_path = "/dev/zr/rdsk/dg1/log01";
constexpr std::int64_t build_time_sec = 1700000000;
constexpr std::int64_t build_time_usec = 250000;

bool write_seed(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "write_fuzz_seeds: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// The first keep blocks of a log volume initialised as the volume tools do
// it, on a device of device_blocks blocks whose slice table gives it the
// smallest size the tools accept; edit may move the places its own record
// names (into the device) before the images are written.
template <class Edit>
std::vector<unsigned char> initialised_volume(std::uint32_t device_blocks, std::uint32_t keep,
                                              Edit edit) {
    kest::test::scripted_host h(
        volume_path, std::vector<unsigned char>(std::size_t{device_blocks} * ks_block_size),
        kest::type_chr, kest::host::dev_make(261, 7));
    h.disk_slice(0, ks_min_vol_blocks);
    h.time_of_day(build_time_sec, build_time_usec);
    kest::set_host(&h);
    const int fd = h.open(volume_path, O_RDWR, 0);
    bool ok = fd >= 0 && ks_build_sb("log01", volume_path, "dg1", fd) == 0;
    if (ok) {
        ks_build_map();
        edit(ks_super);
        ok = ks_init_vol(volume_path, fd) == 0;
    }
    h.close(fd);
    kest::set_host(nullptr);
    if (!ok) return {};
    return {h.bytes().begin(),
            h.bytes().begin() + static_cast<long>(std::size_t{keep} * ks_block_size)};
}

// Both copies and both maps within 80 blocks: map copies of 16 blocks, copy
// 2 right behind them, no log area.
void compact_layout(unsigned char* sb) {
    unsigned char* rec = ks_sb_vol(sb, 0);
    ks_vr_set(rec, ks_vr_off::map_len, 16);
    ks_vr_set(rec, ks_vr_off::map2_blk, 48);
    ks_vr_set(rec, ks_vr_off::sb2_blk, 64);
    ks_vr_set(rec, ks_vr_off::log_blk, 80);
    ks_vr_set(rec, ks_vr_off::log_pos, 80);
    ks_vr_set(rec, ks_vr_off::log_len, 0);
    ks_vr_set(rec, ks_vr_off::vsize, 80);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: write_fuzz_seeds CORPUS_DIR\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    int n = 0;
    for (const auto& seed : kest::test::zrfs_seed_images()) {
        if (!write_seed(dir + "/fs_image/seed-" + seed.name, seed.bytes)) return 1;
        ++n;
    }

    // The smallest volume the tools make: its copy 2 lies far beyond the
    // blocks kept (unused ones, copy 1 and the written part of map 1).
    const std::vector<unsigned char> head =
        initialised_volume(ks_min_vol_blocks, 48, [](unsigned char*) {});
    // A volume laid out compactly, whole; and the same with copy 2 a moment
    // newer than copy 1 and its own record dirty.
    std::vector<unsigned char> compact = initialised_volume(80, 80, compact_layout);
    if (head.empty() || compact.empty()) {
        std::fputs("write_fuzz_seeds: the log volume initialiser failed\n", stderr);
        return 1;
    }
    if (!write_seed(dir + "/log_super/seed-clean_volume_head", head) ||
        !write_seed(dir + "/log_super/seed-compact_clean", compact))
        return 1;
    unsigned char* copy2 = compact.data() + ks_block_offset(64);
    ks_sb_set(copy2, ks_sb_off::nsec, ks_sb_get(copy2, ks_sb_off::nsec) + 1000);
    unsigned char* own2 = ks_sb_vol(copy2, 0);
    ks_vr_set(own2, ks_vr_off::flags, ks_vr_get(own2, ks_vr_off::flags) | KS_VR_DIRTY);
    if (!write_seed(dir + "/log_super/seed-compact_copy2_newer_dirty", compact)) return 1;
    n += 3;
    std::printf("%d seeds written\n", n);
    return 0;
}
