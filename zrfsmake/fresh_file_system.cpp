/*
 * Turns options and a list of files into an image_desc from which a zrfs_image is built; it
 * describes the layout and places no blocks. The options and a lower bound on the blocks are
 * checked first, so a huge claimed size is refused before its extents are listed. Then lay_out
 * picks each file's organisation from its size and the version. The runs carry lengths but no
 * addresses, and the content callbacks are passed on without being called.
 */
#include "zrfsmake/fresh_file_system.h"

#include <algorithm>
#include <stdexcept>

namespace kest::zrfsmake {
namespace {

// Sizes below this also keep size + bs - 1 far from overflowing 64 bits.
constexpr std::uint64_t max_file_bytes = std::uint64_t{1} << 41;
constexpr std::uint32_t immediate_bytes = 96;
constexpr std::uint32_t direct_extents = 10;
constexpr std::uint32_t typed_in_inode = 96 / 16;
// 64 descriptors of 16 bytes fill 1024 bytes, one block at the smallest size accepted here.
constexpr std::uint32_t typed_per_area = 64;  // as far as a search in an area reaches
constexpr std::uint32_t inode_bytes = 256;
constexpr std::uint32_t log_inode = 5;

[[noreturn]] void refuse(const std::string& why) { throw std::invalid_argument(why); }

std::uint32_t block_shift(std::uint32_t bs) {
    std::uint32_t shift = 0;
    while ((1u << shift) < bs) ++shift;
    return shift;
}

// The number of blocks a version's block addresses reach.
std::uint64_t addressable_blocks(std::uint32_t version, std::uint32_t bs) {
    if (version >= 5) return std::uint64_t{0xFFFFFEFF} + 1;
    // Counts in 512-byte units: for 8192-byte blocks the shift is 13 - 9 = 4, giving 2^27 blocks.
    return (std::uint64_t{0x7FFFFFFF} >> (block_shift(bs) - 9)) + 1;
}

// Levels of typed indirect areas between the inode and n data descriptors.
std::uint32_t typed_levels(std::uint64_t n) {
    std::uint32_t levels = 0;
    // 384 extents make 6 areas, which the inode holds: one level. 385 make 7, which is too many,
    // so a second level of one area is added.
    for (std::uint64_t top = n; top > typed_in_inode; top = (top + typed_per_area - 1) / typed_per_area)
        ++levels;
    return levels;
}

file_desc lay_out(std::uint32_t version, std::uint32_t bs, std::uint32_t ino, source_file&& src) {
    // The mask keeps permissions from changing the file type: 0600 gives 0x8180.
    file_desc f{.ino = ino, .mode = 0x8000 | (src.permissions & 07777)};
    f.generate = std::move(src.read);
    f.generated_size = src.size;
    if (src.size <= immediate_bytes) {
        f.org = file_org::immediate;
        return f;
    }
    const std::uint32_t per_extent = static_cast<std::uint32_t>(fresh_extent_bytes / bs);
    const std::uint64_t blocks = (src.size + bs - 1) / bs;
    const std::uint64_t extents = (blocks + per_extent - 1) / per_extent;
    f.runs.reserve(static_cast<std::size_t>(extents));
    // The last run holds what is left: 10241 blocks at 1024 a run make ten full runs and one of 1.
    for (std::uint64_t b = 0; b < blocks; b += per_extent)
        f.runs.push_back({.blocks = static_cast<std::uint32_t>(std::min<std::uint64_t>(per_extent, blocks - b))});
    if (extents <= direct_extents) return f;
    if (version >= 3) {
        f.org = file_org::typed;
        f.typed_indirect = true;
        f.typed_per_area = typed_per_area;
        f.typed_depth = typed_levels(extents);
    } else {
        // Every indirect entry addresses a whole extent: the last one is
        // taken whole, past the end of the file.
        f.iextsize = per_extent;
        // place_file refuses a run past the direct extents that is not a multiple of iextsize.
        f.runs.back().blocks = per_extent;
    }
    return f;
}

}  // namespace

image_desc fresh_file_system(const fresh_options& options, std::vector<source_file> files) {
    const std::uint32_t bs = options.block_size;
    if (options.version < 1 || options.version > 5) refuse("the version is 1 to 5");
    if (bs < 1024 || bs > 8192 || (bs & (bs - 1)) != 0)
        refuse("the block size is a power of two from 1024 to 8192");
    if (options.name.size() > 6) refuse("the file system's name holds at most 6 bytes");
    const std::uint64_t nblocks = options.device_bytes / bs;
    const std::uint64_t reach = addressable_blocks(options.version, bs);
    if (nblocks > reach)
        refuse("a device of " + std::to_string(nblocks) + " blocks of " + std::to_string(bs) +
               " bytes is more than a version " + std::to_string(options.version) +
               " file system addresses (" + std::to_string(reach) + ")");

    // What the files need at the least, before any of their extents is laid
    // out: a claimed size cannot make the description itself large.
    std::uint64_t data_blocks = 0;
    for (const source_file& f : files) {
        if (f.size >= max_file_bytes) refuse("a file of 2^41 bytes or more");
        if (f.size > immediate_bytes) data_blocks += (f.size + bs - 1) / bs;
    }
    const std::uint64_t inodes_per_block = bs / inode_bytes;
    const std::uint64_t inode_blocks = (files.size() + 2 + inodes_per_block - 1) / inodes_per_block;
    // A lower bound: indirect areas and fixed structures are not counted, so the image builder may
    // still raise image_full.
    if (data_blocks + inode_blocks > nblocks)
        throw image_full("the files need at least " + std::to_string(data_blocks + inode_blocks) +
                         " blocks of the device's " + std::to_string(nblocks));

    image_desc d;
    d.version = options.version;
    d.block_size = bs;
    d.inode_size = inode_bytes;
    // Fits in 32 bits, since nblocks is at most the version's reach.
    d.nblocks = static_cast<std::uint32_t>(nblocks);
    d.directcnt = direct_extents;
    d.immedbytes = immediate_bytes;
    d.fname = options.name;
    d.fpack = options.name;
    if (d.version == 1) {
        // The image builder refuses a version 1 unit without inode-list blocks.
        d.v1_unit_iblks = static_cast<std::uint32_t>(inode_blocks);
    } else {
        d.log_ino = log_inode;
    }
    fileset_desc fs{.index = fresh_fileset};
    fs.files.reserve(files.size());
    for (std::size_t k = 0; k < files.size(); ++k)
        fs.files.push_back(lay_out(d.version, bs, fresh_inode(k), std::move(files[k])));
    d.filesets.push_back(std::move(fs));
    return d;
}

}  // namespace kest::zrfsmake
