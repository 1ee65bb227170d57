// The map check and the block reader of structural file walks.
#include "fslib/structural_walk.h"

#include <cerrno>
#include <iterator>
#include <map>
#include <new>

#include "fslib/block_map.h"
#include "fslib/device_io.h"
#include "fslib/inode_image.h"
#include "fslib/offset_words.h"
#include "fslib/super_block.h"

namespace {

using namespace offset_words;

int failed(int err) {
    errno = err;
    return -1;
}

// The blocks a file of size bytes needs: its size rounded up to whole blocks.
std::uint64_t blocks_of(std::uint64_t size, std::uint32_t shift) {
    return (size >> shift) + ((size & ((std::uint64_t{1} << shift) - 1)) != 0 ? 1 : 0);
}

// One run of a map, in file blocks: [first, end) at device block blk.
struct map_run {
    std::uint64_t first;
    std::uint64_t end;
    std::uint32_t blk;
};

// The run of the file that holds file block fb. false (errno set) when the
// map fails or names a mark: a structural file's data lies on its own device.
bool map_block(fs_handle* fh, const unsigned char* inode, std::uint32_t shift, std::uint64_t fb,
               map_run* run) {
    const std::uint64_t at = fb << shift;
    fs_bmapres map{};
    std::uint32_t runoff[2];
    errno = EINVAL;
    if (fs_bmap(fh, 0, 0, inode, high(at), low(at), runoff, &map) != 0) return false;
    if (fs_blk_is_mark(map.br_blk)) {
        errno = EINVAL;
        return false;
    }
    run->first = map.br_off >> shift;
    run->end = run->first + map.br_len;
    run->blk = map.br_blk;
    return true;
}

// The device ranges a map's data runs cover, merged where they touch, so
// that a block named twice is seen whichever runs name it.
class device_ranges {
public:
    // Adds the n blocks from first. false when they overlap a range already
    // held (EINVAL), or the ranges would pass fs_walk_max_ranges or memory
    // ran out (ENOMEM).
    bool add(std::uint64_t first, std::uint64_t n) {
        const std::uint64_t end = first + n;
        auto next = ranges_.lower_bound(first);
        if (next != ranges_.end() && next->first < end) return refuse(EINVAL);
        if (next != ranges_.begin()) {
            const auto prev = std::prev(next);
            if (prev->second > first) return refuse(EINVAL);
            if (prev->second == first) {
                prev->second = end;
                if (next != ranges_.end() && next->first == end) {
                    prev->second = next->second;
                    ranges_.erase(next);
                }
                return true;
            }
        }
        if (next != ranges_.end() && next->first == end) {
            // The node is moved to its new key: no allocation.
            auto node = ranges_.extract(next);
            node.key() = first;
            ranges_.insert(std::move(node));
            return true;
        }
        if (ranges_.size() >= fs_walk_max_ranges) return refuse(ENOMEM);
        try {
            ranges_.emplace_hint(next, first, end);
        } catch (const std::bad_alloc&) {
            return refuse(ENOMEM);
        }
        return true;
    }

private:
    static bool refuse(int err) {
        errno = err;
        return false;
    }
    std::map<std::uint64_t, std::uint64_t> ranges_;  // first block -> end
};

}  // namespace

int fs_check_structural_map(fs_handle* fh, const unsigned char* inode) {
    if (!fsb_geometry_ok(fh->fh_sb)) return failed(EINVAL);
    const std::uint32_t shift = fsb_blkshift(fh->fh_sb);
    const std::uint64_t end = blocks_of(ino_size(inode), shift);
    const std::uint64_t limit = ino_blocks(inode);
    std::uint64_t held = 0;
    device_ranges met;
    for (std::uint64_t fb = 0; fb < end;) {
        map_run run{};
        if (!map_block(fh, inode, shift, fb, &run)) return -1;
        if (run.blk != 0) {
            const std::uint64_t n = run.end - run.first;
            if (run.end > end || n > limit - held) return failed(EINVAL);
            held += n;
            if (!met.add(run.blk, n)) return -1;
        }
        fb = run.end;
    }
    return 0;
}

structural_blocks::structural_blocks(fs_handle* fh, const unsigned char* inode)
    : fh_(fh), inode_(inode) {
    if (!fsb_geometry_ok(fh->fh_sb)) {
        errno = EINVAL;
        return;
    }
    size_ = fsb_blksize(fh->fh_sb);
    shift_ = fsb_blkshift(fh->fh_sb);
    end_ = blocks_of(ino_size(inode), shift_);
    block_ = fs_alloc(size_);
    if (block_ == nullptr) {
        errno = ENOMEM;
        return;
    }
    ok_ = true;
}

int structural_blocks::next(std::uint64_t* fb) {
    while (*fb < end_) {
        if (!run_valid_ || *fb < run_first_ || *fb >= run_end_) {
            map_run run{};
            run_valid_ = map_block(fh_, inode_, shift_, *fb, &run);
            if (!run_valid_) return -1;
            run_first_ = run.first;
            run_end_ = run.end;
            run_blk_ = run.blk;
        }
        if (run_blk_ == 0) {
            *fb = run_end_;
            continue;
        }
        return fs_read_at(fh_, run_blk_ + (*fb - run_first_), block_.get(), size_) == 0 ? 1 : -1;
    }
    return 0;
}
