// Walks of the structural files that filesets are found through: the fileset
// header file (one header a block) and the fileset usage file (usage entries).
//
// Their size and their map come from disk, so a walk is bounded by what the
// file itself says it holds, and the whole map is checked before any of its
// blocks is read: a file whose data runs hold more blocks than its ino_blocks
// (holes hold none), whose runs reach past the blocks its ino_size needs, that
// names a device block twice, or that names an overlay or reserved mark, is
// damaged and is not walked at all. A walk therefore reads at most ino_blocks
// blocks, never the device a super block claims, and the memory it takes is
// bounded by the runs of the file's own map (at most fs_walk_max_ranges
// separate device ranges), never by a count read from disk alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fslib/fs_handle.h"
#include "fslib/scratch_buffer.h"

// The most separate device ranges the map of one structural file may cover:
// ten thousand filesets need at most as many, and a map scattered wider is
// refused rather than remembered.
inline constexpr std::size_t fs_walk_max_ranges = std::size_t{1} << 18;

// Checks the whole map of the structural file whose inode image is inode, as
// above. 0; -1 with errno EINVAL for damage, ENOMEM when the ranges pass the
// cap or memory ran out, or the error of a failed read of an indirect block.
int fs_check_structural_map(fs_handle* fh, const unsigned char* inode);

// The data blocks of a structural file, read one at a time in file order.
class structural_blocks {
public:
    structural_blocks(fs_handle* fh, const unsigned char* inode);
    structural_blocks(const structural_blocks&) = delete;
    structural_blocks& operator=(const structural_blocks&) = delete;

    // The block buffer was had and the geometry holds (else errno says why).
    bool ok() const { return ok_; }
    // Reads the first block at or after file block *fb that holds data,
    // passing holes, and sets *fb to it. 1: read (block() holds it); 0: no
    // data block lies before the end of the file; -1: mapping or reading
    // block *fb failed (a later call may go on from *fb + 1).
    int next(std::uint64_t* fb);
    const unsigned char* block() const { return block_.get(); }

private:
    fs_handle* fh_;
    const unsigned char* inode_;
    bool ok_ = false;
    std::uint32_t size_ = 0;
    std::uint32_t shift_ = 0;
    std::uint64_t end_ = 0;  // the blocks ino_size needs
    fs_buffer block_;
    // The run last mapped: file blocks [first, end) at device block blk (0 a
    // hole); valid unless a map failed.
    bool run_valid_ = false;
    std::uint64_t run_first_ = 0, run_end_ = 0;
    std::uint32_t run_blk_ = 0;
};

enum class fs_visit { go_on, stop, fail };

// Checks the map, then hands each data block from file block first on to see
// in order. 0 when the walk reached the end, 1 when see stopped it, -1 when
// the map is damaged, a block could not be read or see failed.
template <class See>
int fs_walk_structural(fs_handle* fh, const unsigned char* inode, std::uint64_t first, See&& see) {
    if (fs_check_structural_map(fh, inode) != 0) return -1;
    structural_blocks blocks(fh, inode);
    if (!blocks.ok()) return -1;
    for (std::uint64_t fb = first;; ++fb) {
        const int got = blocks.next(&fb);
        if (got <= 0) return got;
        const fs_visit v = see(blocks.block());
        if (v == fs_visit::stop) return 1;
        if (v == fs_visit::fail) return -1;
    }
}
