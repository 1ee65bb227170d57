// Writes the seeds that the library's own builders make into the corpus
// directories of their targets, as the corpus's starting point:
// write_fuzz_seeds CORPUS_DIR writes the image builder's zrfs images into
// CORPUS_DIR/fs_image (the builder's own seeds, and images of the roads they
// do not take), the views of mounted snapshots into CORPUS_DIR/fs_snapshot,
// and log volume super block areas made by the log volume initialiser into
// CORPUS_DIR/log_super.
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/log_volume_format.h"
#include "logadmin/volume_init.h"
#include "tests/fuzz/fs_image_input.h"
#include "tests/support/scripted_host.h"
#include "tests/support/zrfs_seed_images.h"
#include "zrfsmake/zrfs_image.h"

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

// A device block that marks an overlay extent, whose data another fileset holds.
constexpr std::uint32_t overlay_mark = 0xFFFFFFFE;

using kest::fuzz::device_kind;
using kest::fuzz::image_choices;
using kest::zrfsmake::file_desc;
using kest::zrfsmake::file_org;
using kest::zrfsmake::image_desc;
using kest::zrfsmake::zrfs_image;

std::vector<unsigned char> pattern(std::size_t n, unsigned char seed) {
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(seed + i * 11 + (i >> 9));
    return v;
}

// An image's bytes with the choices of the exercises in its first bytes.
std::vector<unsigned char> chosen(const zrfs_image& img, const image_choices& c) {
    std::vector<unsigned char> bytes = img.bytes();
    if (bytes.size() > 65536) {
        std::fprintf(stderr, "write_fuzz_seeds: a seed of %zu bytes\n", bytes.size());
        std::exit(1);
    }
    kest::fuzz::store_image_choices(c, bytes.data());
    return bytes;
}

// Version 1 in three allocation units of 16 inodes: files in the second and
// third units' inode lists, past the first 24 inodes.
zrfs_image three_units() {
    image_desc d;
    d.version = 1;
    d.nblocks = 64;
    d.unit_len = 20;
    d.v1_unit_iblks = 4;
    d.filesets = {{.index = 999,
                   .files = {{.ino = 2, .data = pattern(2500, 1), .run_blocks = 1},
                             {.ino = 17, .org = file_org::immediate, .data = pattern(60, 2)},
                             {.ino = 40, .data = pattern(5000, 3)}}}};
    return zrfs_image(d);
}

// Two user filesets: 999's file 2 lies in overlay extents whose data fileset
// 1000 (its fsh_nextidx) holds; 1000 is named SECOND.
zrfs_image overlay_chain() {
    image_desc d;
    d.version = 4;
    d.nblocks = 60;
    d.filesets = {
        {.index = 999, .nextidx = 1000, .files = {{.ino = 2, .data = pattern(3000, 4)}}},
        {.index = 1000, .name = "SECOND", .files = {{.ino = 2, .data = pattern(3000, 5)}}}};
    zrfs_image img(d);
    img.set_direct_extent(999, 2, 0, overlay_mark, 3);
    return img;
}

// A file system that claims a TiB device (2^30 blocks of 1 KiB, checksums
// right) in a few KiB.
zrfs_image claims_a_tib(std::uint32_t version) {
    image_desc d;
    d.version = version;
    d.nblocks = 48;
    d.filesets = {{.index = 999,
                   .flags = 0x10,
                   .files = {{.ino = 2, .data = pattern(4000, 6), .run_blocks = 2},
                             {.ino = 3, .org = file_org::typed, .data = pattern(2048, 7)}}}};
    zrfs_image img(d);
    img.set_super_word(0x024, std::uint32_t{1} << 30, true);
    img.set_super_word(0x028, std::uint32_t{1} << 30, true);
    return img;
}

// Typed extents through indirect areas, and a file of single indirect
// extents, for the writes and the caller's read routine.
zrfs_image typed_and_indirect() {
    image_desc d;
    d.version = 3;
    d.nblocks = 64;
    file_desc typed{.ino = 2,
                    .org = file_org::typed,
                    .data = pattern(6 * 1024, 8),
                    .runs = {{.blocks = 2}, {.blocks = 1, .hole = true}, {.blocks = 3}},
                    .typed_indirect = true,
                    .typed_per_area = 2};
    file_desc indirect{.ino = 3, .data = pattern(11 * 1024, 9), .run_blocks = 1};
    d.filesets = {
        {.index = 999,
         .format = 2,
         .files = {
             typed, indirect, {.ino = 4, .org = file_org::immediate, .data = pattern(80, 10)}}}};
    return zrfs_image(d);
}

// A seed made by its builder when it is written; a description the builder
// cannot lay out names the seed.
struct named {
    std::string name;
    std::function<std::vector<unsigned char>()> make;
};

bool write_made(const std::string& dir, const named& s) {
    try {
        return write_seed(dir + "/seed-" + s.name, s.make());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "write_fuzz_seeds: %s: %s\n", s.name.c_str(), e.what());
        return false;
    }
}

// Two files, each a hole in its one direct extent and a block in a single
// indirect block of its own: a map of the first file after the second meets its block as the
// one before the current.
zrfs_image two_indirect_files() {
    image_desc d;
    d.version = 4;
    d.nblocks = 64;
    d.directcnt = 1;
    const std::vector<kest::zrfsmake::run_desc> runs = {{.blocks = 1, .hole = true}, {.blocks = 1}};
    d.filesets = {{.index = 999,
                   .files = {{.ino = 2, .data = pattern(2048, 11), .runs = runs},
                             {.ino = 3, .data = pattern(2048, 12), .runs = runs}}}};
    return zrfs_image(d);
}

bool write_image_seeds(const std::string& dir, int* n) {
    image_choices overlay;
    overlay.overlay_ino = 2;
    overlay.offset = 1500;
    overlay.name = "SECOND";
    image_choices node;
    node.kind = device_kind::character;
    image_choices writes;
    writes.kind = device_kind::block;
    writes.write = true;
    writes.hand_back_data = true;
    writes.maxbufsz = 3 * 512;
    writes.offset = 4097;
    image_choices own_bytes = writes;
    own_bytes.own_bytes_only = true;
    const named image_seeds[] = {
        {"v1_three_units", [] { return chosen(three_units(), {}); }},
        {"v4_overlay_chain", [&] { return chosen(overlay_chain(), overlay); }},
        {"v4_claims_a_tib", [&] { return chosen(claims_a_tib(4), node); }},
        {"v5_claims_a_tib_writes", [&] { return chosen(claims_a_tib(5), writes); }},
        {"v5_claims_a_tib_own_bytes", [&] { return chosen(claims_a_tib(5), own_bytes); }},
        {"v3_typed_indirect_writes", [&] { return chosen(typed_and_indirect(), writes); }},
        {"v4_two_indirect_files", [] { return chosen(two_indirect_files(), {}); }},
    };
    for (const named& s : image_seeds) {
        if (!write_made(dir + "/fs_image", s)) return false;
        ++*n;
    }

    namespace fault = kest::fuzz::snapshot_fault;
    image_choices narrow;
    narrow.snapshot_faults = fault::narrow_reads;
    narrow.kind = device_kind::block;
    image_choices unlisted;
    unlisted.snapshot_faults = fault::no_entry;
    image_choices renamed;
    renamed.snapshot_faults = fault::other_fpack | fault::other_minor;
    image_choices short_reads;
    short_reads.snapshot_faults = fault::short_reads;
    image_choices long_counts;
    long_counts.snapshot_faults = fault::long_counts | fault::narrow_reads;
    const named snapshot_seeds[] = {
        {"v4_view", [] { return chosen(claims_a_tib(4), {}); }},
        {"v1_view", [] { return chosen(three_units(), {}); }},
        {"v3_view_narrow_reads", [&] { return chosen(typed_and_indirect(), narrow); }},
        {"v4_view_unlisted", [&] { return chosen(overlay_chain(), unlisted); }},
        {"v5_view_renamed", [&] { return chosen(claims_a_tib(5), renamed); }},
        {"v1_view_short_reads", [&] { return chosen(three_units(), short_reads); }},
        {"v4_view_long_counts", [&] { return chosen(claims_a_tib(4), long_counts); }},
    };
    for (const named& s : snapshot_seeds) {
        if (!write_made(dir + "/fs_snapshot", s)) return false;
        ++*n;
    }
    return true;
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
    if (!write_image_seeds(dir, &n)) return 1;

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
