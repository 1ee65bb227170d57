// Reading a fileset's inodes from its inode lists.
#include "fslib/inodes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fslib/block_map.h"
#include "fslib/device_io.h"
#include "fslib/inode_data.h"
#include "fslib/offset_words.h"
#include "fslib/scratch_buffer.h"
#include "fslib/super_block.h"
#include "runtime/messages.h"

namespace {

using namespace offset_words;

const char* out_of_range(std::uint32_t ino) {
    return fs_err_fmt(fs_errbuf, ":0017:%sinode %d out of range\n", zr_msg_prefix,
                      static_cast<int>(ino));
}

const char* bad_ilist() {
    return fs_err_fmt(fs_errbuf, ":0022:%sbad ilist extent\n", zr_msg_prefix);
}

// The error number comes in as an argument, taken from errno right after the failed read, before
// formatting can change it.
const char* read_failed(std::uint64_t blk, int err) {
    return fs_err_fmt(fs_errbuf, ":0018:%sread failed for block %d: %s\n", zr_msg_prefix,
                      static_cast<int>(blk), std::strerror(err));
}

// Bytes of an inode list to read for k inodes from a block boundary: the
// whole blocks that hold them, the last one too when the list ends inside it,
// but no more than len holds.
std::uint32_t list_bytes(const unsigned char* sb, std::uint64_t k, std::uint32_t len) {
    const std::uint32_t size = fsb_blksize(sb);
    const std::uint64_t per_block = fsb_inoperblk(sb);
    // Rounds k up to whole blocks: 2 inodes at 4 a block give (2 + 3) / 4 = 1 block. With k = 0,
    // or len shorter than a block, the result is 0, which both readers report as out of range.
    const std::uint64_t blocks =
        std::min<std::uint64_t>((k + per_block - 1) / per_block, len / size);
    return static_cast<std::uint32_t>(blocks * size);
}

// Inodes of slot size to read from first: what len holds, no further than
// bound.
std::uint64_t inodes_to_read(const unsigned char* sb, std::uint32_t first, std::uint32_t bound,
                             std::uint32_t len) {
    const std::uint32_t slot = fsb_blksize(sb) / fsb_inoperblk(sb);
    // The comparison keeps bound - first from wrapping. With first 20, bound 22 and 1024 bytes of
    // 256-byte slots, the result is min(4, 2) = 2.
    return first < bound ? std::min<std::uint64_t>(len / slot, bound - first) : 0;
}

// Reads inodes from an inode-list file of version 2 and later: list 0 the
// fileset's first, 1 its second. The number read, 0 after the report.
std::uint32_t fset_iread_list(fs_handle* fh, const fset_handle* fset, int list, std::uint32_t first,
                              unsigned char* buf, std::uint32_t len) {
    // first must be the first inode of a block, since the data put at buf starts with the block
    // that holds it; read_inodes rounds down to ensure this. Each pass of the loop maps one byte
    // offset of the list file and takes as much of the run found there as is still wanted.
    const unsigned char* sb = fh->fh_sb;
    const unsigned char* hdr = fset->fst_header;
    const unsigned char* inode = list == 0 ? fset->fst_ilist : fset->fst_ilist2;
    const std::uint32_t bound = list == 0 ? fsh_ninodes(hdr) : fsh_ninodes2(hdr);
    const std::uint32_t number = list == 0 ? fsh_ilistino(hdr) : fsh_ilist2ino(hdr);
    const std::uint64_t k = inodes_to_read(sb, first, bound, len);
    const std::uint32_t total = list_bytes(sb, k, len);
    if (total == 0) {
        out_of_range(first);
        return 0;
    }
    const std::uint32_t shift = fsb_blkshift(sb);
    const std::uint64_t start = std::uint64_t{first / fsb_inoperblk(sb)} * fsb_blksize(sb);
    std::uint32_t done = 0;
    while (done < total) {
        const std::uint64_t at = start + done;
        fs_bmapres map{};
        std::uint32_t runoff[2];
        // The map is looked at only once fs_bmap has succeeded. A mark is refused here because it
        // is no block number that could be read.
        if (fs_bmap(fh, number, fsh_index(hdr), inode, high(at), low(at), runoff, &map) != 0 ||
            fs_blk_is_mark(map.br_blk)) {
            bad_ilist();
            return 0;
        }
        // runoff is how far into the run the offset lies, in bytes, while br_len counts blocks.
        // With 1 KiB blocks, a runoff of 3072 in a run of 8 blocks skips 3 and leaves at most 5
        // blocks, 5120 bytes.
        const std::uint64_t skip = join(runoff[0], runoff[1]) >> shift;
        const auto bytes = static_cast<std::uint32_t>(
            std::min<std::uint64_t>((map.br_len - skip) << shift, total - done));
        // Block 0 means a hole in the list file: its slots read as zeros without touching the
        // device.
        if (map.br_blk == 0) {
            std::memset(buf + done, 0, bytes);
        } else {
            const std::uint64_t blk = map.br_blk + skip;
            if (fs_read_at(fh, blk, buf + done, bytes) != 0) {
                read_failed(blk, errno);
                return 0;
            }
        }
        done += bytes;
    }
    // The count is k and not what the bytes would hold, because the last block may go on past the
    // bound.
    return static_cast<std::uint32_t>(k);
}

// The body of fset_iread and fset_airead, for first below bound.
const char* read_inodes(fs_handle* fh, const fset_handle* fset, int list, std::uint32_t first,
                        std::uint32_t bound, unsigned char* buf, std::uint32_t len,
                        std::uint32_t* count) {
    // Callers have made sure that first is below bound, so bound - first is at least 1. The
    // version and geometry checks come before the divisions below, which need a nonzero per_block
    // and slot.
    const unsigned char* sb = fh->fh_sb;
    const std::uint32_t version = fsb_version(sb);
    if (version == 0 || version > fsb_max_version)
        return fs_err_fmt(fs_errbuf, ":0013:%sunrecognized zrfs version number\n", zr_msg_prefix);
    if (!fsb_inode_geometry_ok(sb)) return bad_ilist();
    const std::uint32_t size = fsb_blksize(sb);
    const std::uint32_t per_block = fsb_inoperblk(sb);
    const std::uint32_t slot = size / per_block;
    const std::uint32_t c = first % per_block;
    const std::uint32_t n = len / size;

    // Unless the caller's buffer takes whole blocks from a block boundary,
    // whole blocks are read into a buffer of its own from the block holding
    // first.
    const bool straight = n >= 1 && len % size == 0 && c == 0;
    fs_buffer extra;
    unsigned char* into = buf;
    std::uint32_t into_len = len;
    if (!straight) {
        // One block more than len holds makes room for the part of the first block before first. A
        // length that does not fit 32 bits is never allocated and ends in the same message as a
        // failed allocation.
        const std::uint64_t extra_len = (std::uint64_t{n} + 1) * size;
        if (extra_len <= 0xFFFFFFFF) extra = fs_alloc(extra_len);
        if (extra == nullptr)
            return fs_err_fmt(fs_errbuf, ":0021:%sinode extent buffer allocation failed\n",
                              zr_msg_prefix);
        into = extra.get();
        into_len = static_cast<std::uint32_t>(extra_len);
    }
    const std::uint32_t from = first - (straight ? 0 : c);
    // The version 1 reader takes no list number; fset_airead turns away versions below 3, so list
    // 1 does not reach it.
    const std::uint32_t got = version == 1 ? fset_iread_v1(fh, fset, from, into, into_len)
                                           : fset_iread_list(fh, fset, list, from, into, into_len);
    // Both readers return 0 only after a report, so fs_errbuf holds the text of this failure.
    if (got == 0) return fs_errbuf;
    std::uint32_t result = got;
    if (!straight) {
        // Inode 5 with 256 bytes: c is 1, the block is read from inode 4, and 256 bytes are copied
        // from offset 256, giving 1 inode. The copy stops at the end of the extra buffer, so fewer
        // inodes than len holds can come back: inode 7 with 512 bytes gives 1. Callers must go on
        // from *count.
        const std::uint32_t offset = c * slot;
        const std::uint32_t bytes = std::min(len, into_len - offset);
        std::memcpy(buf, into + offset, bytes);
        result = bytes / slot;
    }
    // Slots past the list's end hold no inode of it.
    *count = std::min(result, bound - first);
    return nullptr;
}

}  // namespace

std::uint32_t fset_iread_v1(fs_handle* fh, const fset_handle* fset, std::uint32_t first,
                            unsigned char* buf, std::uint32_t len) {
    const unsigned char* sb = fh->fh_sb;
    const std::uint32_t unitinos = fsb_v1_unitinos(sb);
    // Both tests guard divisors: per_block in the helpers and unitinos in the loop.
    if (!fsb_inode_geometry_ok(sb) || unitinos == 0) {
        bad_ilist();
        return 0;
    }
    const std::uint64_t k = inodes_to_read(sb, first, fsh_ninodes(fset->fst_header), len);
    const std::uint32_t total = list_bytes(sb, k, len);
    if (total == 0) {
        out_of_range(first);
        return 0;
    }
    const std::uint32_t size = fsb_blksize(sb);
    const std::uint32_t per_block = fsb_inoperblk(sb);
    const std::uint32_t unit_blocks = fsb_v1_unitiblks(sb);
    std::uint32_t done = 0;
    while (done < total) {
        // d is the inode the next block is counted from, and each pass stays inside one allocation
        // unit. With units of 16 inodes in 4 blocks, the first list at block 20 and units 10
        // blocks apart, 16 inodes from inode 4 take blocks 21 to 23, then d = 16 and block 30.
        const std::uint64_t d = first + std::uint64_t{done / size} * per_block;
        const std::uint64_t in_unit = (d % unitinos) / per_block;
        // A unit whose inode-list blocks end here leaves no block to read.
        if (in_unit >= unit_blocks) {
            bad_ilist();
            return 0;
        }
        const std::uint64_t blk = fsb_v1_ilist0(sb) + (d / unitinos) * fsb_unitlen(sb) + in_unit;
        // in_unit is below unit_blocks here, so the difference cannot wrap and m is at least 1,
        // which keeps the loop moving.
        const std::uint64_t m =
            std::min<std::uint64_t>((total - done) / size, unit_blocks - in_unit);
        const auto bytes = static_cast<std::uint32_t>(m * size);
        if (fs_read_at(fh, blk, buf + done, bytes) != 0) {
            read_failed(blk, errno);
            return 0;
        }
        done += bytes;
    }
    return static_cast<std::uint32_t>(k);
}

const char* fset_iread(fs_handle* fh, const fset_handle* fset, std::uint32_t first,
                       unsigned char* buf, std::uint32_t len, std::uint32_t* count) {
    // Cleared before any check, so that each failure leaves 0 for a caller that gave a count.
    if (count != nullptr) *count = 0;
    if (fh == nullptr || fset == nullptr || buf == nullptr || count == nullptr)
        return out_of_range(first);
    const std::uint32_t bound = fsh_ninodes(fset->fst_header);
    if (first > bound) return out_of_range(first);
    // Reading right at the bound succeeds with no inodes, which lets a caller step through the
    // list by *count until it gets 0.
    if (first == bound) return nullptr;
    return read_inodes(fh, fset, 0, first, bound, buf, len, count);
}

const char* fset_airead(fs_handle* fh, const fset_handle* fset, std::uint32_t first,
                        unsigned char* buf, std::uint32_t len, std::uint32_t* count) {
    // As in fset_iread the count is cleared first. The version is tested last, once fh is known
    // not to be null, and a layout below version 3 is reported as out of range whatever first is.
    if (count != nullptr) *count = 0;
    if (fh == nullptr || fset == nullptr || buf == nullptr || count == nullptr ||
        fsb_version(fh->fh_sb) < 3)
        return out_of_range(first);
    const std::uint32_t bound = fsh_ninodes2(fset->fst_header);
    if (first > bound) return out_of_range(first);
    if (first == bound) return nullptr;
    return read_inodes(fh, fset, 1, first, bound, buf, len, count);
}

// The kept block is recognised by its offset alone, so one inode_list_block must serve a single
// list of a single file system; with another list the same offset would give the earlier list's
// inode.
bool read_list_inode(fs_handle* fh, const unsigned char* list, inode_list_block& kept,
                     std::uint32_t ino, unsigned char* dest) {
    const unsigned char* sb = fh->fh_sb;
    const std::uint32_t size = fsb_blksize(sb);
    const std::uint32_t per_block = fsb_inoperblk(sb);
    const std::uint64_t off = std::uint64_t{ino / per_block} * size;
    if (kept.block == nullptr) kept.block = fs_alloc(size);
    if (kept.block == nullptr) return false;
    if (off != kept.block_off) {
        // The offset is forgotten before the read and set again only after it succeeds, so a
        // failed read cannot leave a half-filled block to be taken for a good one on the next
        // call.
        kept.block_off = ~std::uint64_t{0};
        if (fs_b_readi(fh, list, kept.block.get(), high(off), low(off), size) != 0) return false;
        kept.block_off = off;
    }
    // Slots are fsb_inodesize bytes apart, but only the image at the start of the slot is copied;
    // dest needs no room for a whole slot.
    std::memcpy(dest, kept.block.get() + std::uint64_t{ino % per_block} * fsb_inodesize(sb),
                ino_image_bytes);
    return true;
}
