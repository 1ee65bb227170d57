// Writes a zrfs image (version 4, 8192-byte blocks) whose fileset 999 holds,
// as inode 2, one file of SIZE MiB laid out in extents of EXTENT KiB, in
// direct and indirect extents or in typed extents:
//
//   make_zrfs_image PATH [SIZE_MIB [EXTENT_KIB [direct|typed [RUNLIST]]]]
//
// (defaults 1024, 16384, direct). The image is written sparsely, the data
// generated as it goes. With RUNLIST, the file's runs are written there for
// the one-read-per-extent reader (pread_runs): per run, its byte offset in the
// image and its length in bytes, two native 64-bit words. On standard output:
// the byte range the data takes in the image ("data OFFSET LENGTH"), the
// number of extents and, for typed extents, the depth of the tree.
//
// Typed extents: the image builder lays the file out in direct and indirect
// extents; this program then writes a tree of typed indirect areas (64
// descriptors an area, the most a search reaches, up to 6 in the inode) into
// blocks it reserves with a second file, and makes the inode typed. A file of
// 131,072 extents takes a tree three areas deep.
#include "zrfsmake/zrfs_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "host/big_endian.h"

namespace {

constexpr std::uint32_t block = 8192;
constexpr std::uint32_t per_area = 64;       // descriptors a search can reach in an area
constexpr std::uint32_t in_inode = 96 / 16;  // descriptors the inode holds
constexpr std::uint32_t desc_bytes = 16;

struct desc {
    std::uint32_t type;
    std::uint64_t start;  // file block
    std::uint32_t blk, len;
};

void put_desc(unsigned char* p, const desc& d) {
    kest::store_be32(p, (d.type << 24) | static_cast<std::uint32_t>(d.start >> 32));
    kest::store_be32(p + 4, static_cast<std::uint32_t>(d.start));
    kest::store_be32(p + 8, d.blk);
    kest::store_be32(p + 12, d.len);
}

// The tree's levels from the leaves up: how many areas each needs for n data
// descriptors, until the inode holds the top level.
std::vector<std::uint32_t> tree_levels(std::uint64_t n) {
    std::vector<std::uint32_t> areas;
    while (n > in_inode) {
        n = (n + per_area - 1) / per_area;
        areas.push_back(static_cast<std::uint32_t>(n));
    }
    return areas;
}

int fail(const std::string& what) {
    std::fprintf(stderr, "make_zrfs_image: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 6) {
        std::fputs("usage: make_zrfs_image PATH [SIZE_MIB [EXTENT_KIB [direct|typed [RUNLIST]]]]\n",
                   stderr);
        return 2;
    }
    const std::uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    const std::uint64_t extent_kib = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 16384;
    const std::string org = argc > 4 ? argv[4] : "direct";
    const bool typed = org == "typed";
    if (mib == 0 || mib > 65536) return fail("SIZE_MIB is 1 to 65536");
    if (extent_kib < 8 || extent_kib % 8 != 0 || extent_kib > (std::uint64_t{1} << 20))
        return fail("EXTENT_KIB is a multiple of 8 up to 1048576");
    if (!typed && org != "direct") return fail("the organisation is direct or typed");

    const std::uint64_t bytes = mib << 20;
    const auto extent_blocks = static_cast<std::uint32_t>(extent_kib * 1024 / block);
    const std::uint64_t data_blocks = bytes / block;
    const std::uint64_t extents = (data_blocks + extent_blocks - 1) / extent_blocks;
    const std::vector<std::uint32_t> levels = typed ? tree_levels(extents) : std::vector<std::uint32_t>{};
    std::uint32_t tree_blocks = 0;
    for (const std::uint32_t n : levels) tree_blocks += n;
    if (typed && levels.size() > 7) return fail("the typed tree would nest too deep");

    kest::zrfsmake::image_desc d;
    d.block_size = block;
    d.inode_size = 256;
    // The data, its indirect blocks (one for 2048 extents), the tree and the
    // structures.
    d.nblocks = static_cast<std::uint32_t>(data_blocks + extents / 2048 + tree_blocks + 4096);
    kest::zrfsmake::file_desc f;
    f.ino = 2;
    f.generate = [](std::uint64_t offset, unsigned char* out, std::size_t len) {
        for (std::size_t i = 0; i < len; ++i) out[i] = static_cast<unsigned char>((offset + i) * 7);
    };
    f.generated_size = bytes;
    f.run_blocks = extent_blocks;
    d.filesets = {{.index = 999, .files = {f}}};
    if (tree_blocks != 0) {
        // A file of no bytes holding the tree's blocks while the image is
        // laid out, so that nothing else is laid there.
        kest::zrfsmake::file_desc reserve;
        reserve.ino = 3;
        reserve.runs = {{.blocks = tree_blocks}};
        reserve.size = 0;
        d.filesets[0].files.push_back(reserve);
    }
    try {
        kest::zrfsmake::zrfs_image img(d);
        const kest::zrfsmake::file_place& file = img.file(999, 2);
        const std::vector<kest::zrfsmake::run_place>& runs = file.runs;
        if (typed) {
            // The data descriptors, then each level of areas above them.
            std::vector<desc> below;
            for (const auto& r : runs) below.push_back({2, r.file_block, r.dev_block, r.blocks});
            std::uint32_t next_block = img.file(999, 3).runs.at(0).dev_block;
            for (std::size_t level = 0; level < levels.size(); ++level) {
                std::vector<desc> above;
                for (std::size_t g = 0; g < below.size(); g += per_area) {
                    std::vector<unsigned char> area(block, 0);
                    const std::size_t n = std::min<std::size_t>(per_area, below.size() - g);
                    for (std::size_t k = 0; k < n; ++k)
                        put_desc(area.data() + k * desc_bytes, below[g + k]);
                    const std::uint32_t at = next_block++;
                    img.put_bytes(std::uint64_t{at} * block, area.data(), area.size());
                    above.push_back({1, below[g].start, at, 1});
                }
                below = std::move(above);
            }
            unsigned char org_area[96] = {};
            for (std::size_t k = 0; k < below.size(); ++k)
                put_desc(org_area + k * desc_bytes, below[k]);
            const std::uint64_t inode = img.inode_offset(999, 2);
            img.put_bytes(inode + 0x50, org_area, sizeof org_area);
            img.put8(inode + 0x31, 3);
            img.put32(inode + 0x40, static_cast<std::uint32_t>(data_blocks + tree_blocks));
            // The tree's blocks now belong to the file: the reserving inode
            // is made free.
            const std::vector<unsigned char> free_inode(256, 0);
            img.put_bytes(img.inode_offset(999, 3), free_inode.data(), free_inode.size());
        }
        img.write(argv[1]);

        bool contiguous = true;
        for (std::size_t k = 1; k < runs.size(); ++k)
            contiguous = contiguous && runs[k].dev_block == runs[k - 1].dev_block + runs[k - 1].blocks;
        std::printf("data %llu %llu%s\nextents %zu\n",
                    static_cast<unsigned long long>(std::uint64_t{runs.at(0).dev_block} * block),
                    static_cast<unsigned long long>(bytes), contiguous ? "" : " (not contiguous)",
                    runs.size());
        if (typed) std::printf("typed depth %zu\n", levels.size());
        if (argc > 5) {
            std::FILE* out = std::fopen(argv[5], "wb");
            if (out == nullptr) return fail(std::string(argv[5]) + ": " + std::strerror(errno));
            for (const auto& r : runs) {
                const std::uint64_t rec[2] = {std::uint64_t{r.dev_block} * block,
                                              std::uint64_t{r.blocks} * block};
                std::fwrite(rec, sizeof rec, 1, out);
            }
            if (std::fclose(out) != 0) return fail(std::string(argv[5]) + ": write failed");
        }
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return 0;
}
