/*
 * Describes file systems that are large by their count of filesets, by their count of extents or
 * by the blocks they claim, while holding almost no file contents. Three of the functions return a
 * description for the image builder to lay out. The stretching function instead edits an image
 * already laid out, and it takes its block total from the constant that the terabyte description
 * uses, so it belongs after that one.
 */
#include "tests/support/zrfs_size_images.h"

#include <string>
#include <vector>

namespace kest::test {

using namespace kest::zrfsmake;

namespace {

// A small immediate-data file for the fileset a lookup answers with.
file_desc small_file() {
    const std::string text = "sixteen bytes..\n";
    return {.ino = 2,
            .org = file_org::immediate,
            .data = std::vector<unsigned char>(text.begin(), text.end())};
}

constexpr std::uint32_t tb_blocks = std::uint32_t{1} << 30;  // of 1 KiB

}  // namespace

image_desc many_filesets(std::uint32_t n, std::uint32_t flagged) {
    image_desc d{.version = 4, .block_size = 1024, .nblocks = 3 * n + 4096};
    d.filesets.reserve(n);
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint32_t index = 999 + k;
        fileset_desc fs{.index = index, .name = "fs" + std::to_string(index)};
        if (index == flagged) fs.flags = 0x10;
        // Only fileset 999 and the flagged one get a file; the rest stay empty. The default
        // flagged index of 0 matches none, since indexes start at 999.
        if (index == 999 || index == flagged) fs.files = {small_file()};
        d.filesets.push_back(std::move(fs));
    }
    return d;
}

std::uint32_t typed_levels_for(std::uint32_t n) {
    // Sixty-four descriptors an extent, six of 16 bytes in the inode.
    std::uint32_t levels = 0;
    // For 100,000 extents top goes to 1563, 25 and 1, so three levels; six or fewer need none. The
    // 64-bit top keeps the added 63 from wrapping.
    for (std::uint64_t top = n; top > 6; top = (top + 63) / 64) ++levels;
    return levels;
}

image_desc many_extents(std::uint32_t n, bool typed) {
    image_desc d{.version = 4, .block_size = 8192, .nblocks = n + 8192};
    file_desc f{.ino = 2, .org = typed ? file_org::typed : file_org::extents};
    f.runs.reserve(2 * std::size_t{n});
    for (std::uint32_t k = 0; k < n; ++k) {
        f.runs.push_back({.blocks = 1});
        f.runs.push_back({.blocks = 1, .hole = true});
    }
    // Holes count towards the size: three extents make six blocks.
    f.size = std::uint64_t{2} * n * 8192;
    if (typed) {
        f.typed_depth = typed_levels_for(n);
        f.typed_indirect = f.typed_depth > 0;
    }
    d.filesets = {{.index = 999, .files = {f}}};
    return d;
}

image_desc terabyte_device() {
    image_desc d{.version = 4, .block_size = 1024, .nblocks = tb_blocks};
    d.filesets = {{.index = 999, .files = {small_file()}}};
    return d;
}

void stretch_header_file(zrfs_image& img) {
    const std::uint32_t h = img.layout().header_file_ino;
    const std::uint32_t own = img.file(1, h).runs.at(0).blocks;
    constexpr std::uint32_t first = 100000;
    // The extent stops just short of block 2^30 - 10.
    constexpr std::uint32_t length = tb_blocks - first - 10;
    img.set_direct_extent(1, h, 1, 0, 1);
    img.set_direct_extent(1, h, 2, first, length);
    img.set_inode_size(1, h, (std::uint64_t{own} + 1 + length) * 1024);
}

}  // namespace kest::test
