// Reading and writing a file's contents through its block map.
#include "fslib/inode_data.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fslib/device_io.h"
#include "fslib/inode_image.h"
#include "fslib/offset_words.h"
#include "fslib/scratch_buffer.h"
#include "fslib/super_block.h"

namespace {

using namespace offset_words;

int fail(int err) {
    errno = err;
    return -1;
}

// One piece of a transfer: the part of one run that the transfer covers.
struct run_piece {
    const fs_bmapres& map;
    std::uint64_t in_run;  // where the piece starts in the run
    std::uint32_t at;      // where it starts in the transfer
    std::uint32_t len;
};

// Walks the bytes [offset, offset + len) of the file run by run, handing each
// piece to move (which answers 0 or a negative value to stop with). done
// counts the bytes of the pieces moved. Every answer of the map holds the
// asked offset, so each piece has at least one byte.
template <class Move>
int walk_runs(fs_handle* fh, const unsigned char* inode, std::uint64_t offset, std::uint32_t len,
              fs_readblk_fn read, std::uint32_t& done, Move&& move) {
    const std::uint32_t shift = fsb_blkshift(fh->fh_sb);
    done = 0;
    while (done < len) {
        const std::uint64_t at = offset + done;
        fs_bmapres map{};
        std::uint32_t runoff[2];
        if (fs_callback_bmap(fh, 0, 0, inode, high(at), low(at), runoff, &map, read) != 0)
            return -1;
        const std::uint64_t in_run = join(runoff[0], runoff[1]);
        const std::uint64_t left = (map.br_len << shift) - in_run;
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(len - done, left));
        if (const int rc = move(run_piece{map, in_run, done, n}); rc < 0) return rc;
        done += n;
    }
    return 0;
}

// The device position of a piece: its block and the offset inside it.
fs_loc piece_loc(const fs_handle* fh, const run_piece& p) {
    return fs_loc{p.map.br_blk + (p.in_run >> fsb_blkshift(fh->fh_sb)),
                  static_cast<std::int32_t>(p.in_run & fsb_blkoffmask(fh->fh_sb)), p.map.br_dev};
}

// Whole-block transfers: offset and length are multiples of the block size.
bool whole_blocks(const fs_handle* fh, std::uint64_t offset, std::uint32_t len) {
    const std::uint32_t mask = fsb_blkoffmask(fh->fh_sb);
    return (offset & mask) == 0 && (len & mask) == 0;
}

// The checks shared by the byte routines: 1 when the transfer goes on, else
// the result to return (0 at the end of the file, -1). Immediate data is
// never written, not even nothing at its end.
long byte_checks(const unsigned char* inode, std::uint64_t offset, bool writing) {
    if (inode == nullptr || ino_mode(inode) == 0) return fail(EINVAL);
    const std::uint64_t size = ino_size(inode);
    if (offset > size || (writing && ino_orgtype(inode) == ino_org_immed)) return fail(EINVAL);
    return offset == size ? 0 : 1;
}

// Immediate data: the bytes lie in the inode's organisation area, which holds
// no more than ino_org_bytes.
long read_immediate(const unsigned char* inode, std::uint64_t offset, void* dest,
                    std::uint32_t len) {
    const std::uint64_t size = ino_size(inode);
    if (size > ino_org_bytes) return fail(EINVAL);
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(len, size - offset));
    std::memcpy(dest, ino_org(inode) + offset, n);
    return n;
}

}  // namespace

int fs_b_readi(fs_handle* fh, const unsigned char* inode, void* dest, std::uint32_t hi,
               std::uint32_t lo, std::uint32_t len) {
    if (!fsb_geometry_ok(fh->fh_sb)) return fail(EINVAL);
    const std::uint64_t offset = join(hi, lo);
    if (!whole_blocks(fh, offset, len)) return fail(EINVAL);
    auto* out = static_cast<unsigned char*>(dest);
    std::uint32_t done = 0;
    return walk_runs(fh, inode, offset, len, fs_bmap_readblk, done, [&](const run_piece& p) {
        if (p.map.br_blk == 0) {
            std::memset(out + p.at, 0, p.len);
            return 0;
        }
        if (fs_blk_is_mark(p.map.br_blk)) return fail(EINVAL);
        const fs_loc loc = piece_loc(fh, p);
        if (fs_setloc(fh, &loc) != 0) return -1;
        const long got = fs_read(fh, out + p.at, p.len);
        if (got < 0) return static_cast<int>(got);
        // A short count means the device ended: the run cannot be read.
        if (got != static_cast<long>(p.len)) return fail(EIO);
        return 0;
    });
}

int fs_b_writei(fs_handle* fh, const unsigned char* inode, const void* src, std::uint32_t hi,
                std::uint32_t lo, std::uint32_t len) {
    if (!fsb_geometry_ok(fh->fh_sb)) return fail(EINVAL);
    const std::uint64_t offset = join(hi, lo);
    if (!whole_blocks(fh, offset, len)) return fail(EINVAL);
    const auto* in = static_cast<const unsigned char*>(src);
    std::uint32_t done = 0;
    return walk_runs(fh, inode, offset, len, fs_bmap_readblk, done, [&](const run_piece& p) {
        if (p.map.br_blk == 0) return fail(ENOSPC);
        if (fs_blk_is_mark(p.map.br_blk)) return fail(EINVAL);
        const fs_loc loc = piece_loc(fh, p);
        if (fs_setloc(fh, &loc) != 0) return -1;
        const long put = fs_write(fh, in + p.at, p.len);
        if (put < 0) return static_cast<int>(put);
        if (put != static_cast<long>(p.len)) return fail(EIO);
        return 0;
    });
}

// Splits the len bytes at offset at the boundaries of blocks of size bytes (a
// power of two): whole(at, done, n) for each stretch of whole blocks, at the
// byte offset at and done bytes into the range; partial(start, in_block, done,
// n) for n bytes of the one block that begins at start, from in_block on.
// 0, or the first non-zero result of a callback.
template <class whole_fn, class partial_fn>
int for_each_block_piece(std::uint64_t offset, std::uint32_t len, std::uint32_t size,
                         whole_fn whole, partial_fn partial) {
    std::uint32_t done = 0;
    while (done < len) {
        const std::uint64_t at = offset + done;
        const auto in_block = static_cast<std::uint32_t>(at & (size - 1));
        const std::uint32_t left = len - done;
        if (in_block == 0 && left >= size) {
            const std::uint32_t n = left & ~(size - 1);
            if (const int rc = whole(at, done, n)) return rc;
            done += n;
            continue;
        }
        const std::uint32_t n = std::min(left, size - in_block);
        if (const int rc = partial(at - in_block, in_block, done, n)) return rc;
        done += n;
    }
    return 0;
}

long fs_readi(fs_handle* fh, const unsigned char* inode, std::uint32_t hi, std::uint32_t lo,
              void* dest, std::uint32_t len) {
    const std::uint64_t offset = join(hi, lo);
    if (const long go = byte_checks(inode, offset, false); go != 1) return go;
    if (ino_orgtype(inode) == ino_org_immed) return read_immediate(inode, offset, dest, len);
    if (!fsb_geometry_ok(fh->fh_sb)) return fail(EINVAL);
    if (whole_blocks(fh, offset, len)) {
        const int rc = fs_b_readi(fh, inode, dest, hi, lo, len);
        return rc == 0 ? static_cast<long>(len) : rc;
    }
    // Partial blocks go through a scratch block; the whole blocks between
    // them are read straight into dest, a run at a time.
    const std::uint32_t size = fsb_blksize(fh->fh_sb);
    const fs_buffer scratch = fs_alloc(size);
    if (scratch == nullptr) return -1;
    auto* out = static_cast<unsigned char*>(dest);
    const int rc = for_each_block_piece(
        offset, len, size,
        [&](std::uint64_t at, std::uint32_t done, std::uint32_t whole) {
            return fs_b_readi(fh, inode, out + done, high(at), low(at), whole);
        },
        [&](std::uint64_t start, std::uint32_t in_block, std::uint32_t done, std::uint32_t n) {
            const int got = fs_b_readi(fh, inode, scratch.get(), high(start), low(start), size);
            if (got == 0) std::memcpy(out + done, scratch.get() + in_block, n);
            return got;
        });
    return rc == 0 ? static_cast<long>(len) : rc;
}

long fs_writei(fs_handle* fh, const unsigned char* inode, std::uint32_t hi, std::uint32_t lo,
               const void* src, std::uint32_t len) {
    const std::uint64_t offset = join(hi, lo);
    if (const long go = byte_checks(inode, offset, true); go != 1) return go;
    if (!fsb_geometry_ok(fh->fh_sb)) return fail(EINVAL);
    if (whole_blocks(fh, offset, len)) {
        const int rc = fs_b_writei(fh, inode, src, hi, lo, len);
        return rc == 0 ? static_cast<long>(len) : rc;
    }
    const std::uint32_t size = fsb_blksize(fh->fh_sb);
    const fs_buffer scratch = fs_alloc(size);
    if (scratch == nullptr) return -1;
    const auto* in = static_cast<const unsigned char*>(src);
    const int rc = for_each_block_piece(
        offset, len, size,
        [&](std::uint64_t at, std::uint32_t done, std::uint32_t whole) {
            return fs_b_writei(fh, inode, in + done, high(at), low(at), whole) != 0 ? -1 : 0;
        },
        [&](std::uint64_t start, std::uint32_t in_block, std::uint32_t done, std::uint32_t n) {
            // The rest of the block must be written back as it is: a block
            // that cannot be read is not written.
            if (fs_b_readi(fh, inode, scratch.get(), high(start), low(start), size) != 0) return -1;
            std::memcpy(scratch.get() + in_block, in + done, n);
            const int put = fs_b_writei(fh, inode, scratch.get(), high(start), low(start), size);
            return put != 0 ? -1 : 0;
        });
    return rc == 0 ? static_cast<long>(len) : -1;
}

std::uint64_t fs_b_readi_cache(fs_handle* fh, const unsigned char* inode, void* dest,
                               std::uint32_t hi, std::uint32_t lo, std::uint32_t len,
                               fs_readblk_fn read) {
    constexpr std::uint64_t failed = std::uint64_t{0xFFFFFFFF} << 32;
    if (len == 0) return 0;
    if (read == nullptr || !fsb_geometry_ok(fh->fh_sb)) {
        errno = EINVAL;
        return failed;
    }
    auto* out = static_cast<unsigned char*>(dest);
    std::uint32_t done = 0;
    const int rc = walk_runs(fh, inode, join(hi, lo), len, read, done, [&](const run_piece& p) {
        if (p.map.br_blk == 0) {
            std::memset(out + p.at, 0, p.len);
            return 0;
        }
        if (fs_blk_is_mark(p.map.br_blk)) return fail(EINVAL);
        const fs_loc loc = piece_loc(fh, p);
        const void* data = nullptr;
        if (read(fh, &loc, p.len, out + p.at, &data) != 0) return -1;
        if (data != nullptr) std::memmove(out + p.at, data, p.len);
        return 0;
    });
    return rc == 0 ? done : failed | done;
}

int fs_b_writei_cache(fs_handle* fh, const unsigned char* inode, const void* src, std::uint32_t hi,
                      std::uint32_t lo, std::uint32_t len, fs_readblk_fn read,
                      fs_writeblk_fn write) {
    if (len == 0) return 0;
    if (read == nullptr || write == nullptr || !fsb_geometry_ok(fh->fh_sb)) return fail(EINVAL);
    const auto* in = static_cast<const unsigned char*>(src);
    std::uint32_t done = 0;
    return walk_runs(fh, inode, join(hi, lo), len, read, done, [&](const run_piece& p) {
        if (p.map.br_blk == 0) return fail(ENOSPC);
        if (fs_blk_is_mark(p.map.br_blk)) return fail(EINVAL);
        const fs_loc loc = piece_loc(fh, p);
        return write(fh, &loc, p.len, in + p.at, high(p.in_run), low(p.in_run)) == 0 ? 0 : -1;
    });
}

long fs_readi_cache(fs_handle* fh, const unsigned char* inode, std::uint32_t hi, std::uint32_t lo,
                    void* dest, std::uint32_t len, fs_readblk_fn read) {
    const std::uint64_t offset = join(hi, lo);
    if (const long go = byte_checks(inode, offset, false); go != 1) return go;
    if (ino_orgtype(inode) == ino_org_immed) return read_immediate(inode, offset, dest, len);
    const std::uint64_t rc = fs_b_readi_cache(fh, inode, dest, hi, lo, len, read);
    return high(rc) == 0 ? static_cast<long>(len) : -1;
}

long fs_writei_cache(fs_handle* fh, const unsigned char* inode, std::uint32_t hi, std::uint32_t lo,
                     const void* src, std::uint32_t len, fs_readblk_fn read, fs_writeblk_fn write) {
    const std::uint64_t offset = join(hi, lo);
    if (const long go = byte_checks(inode, offset, true); go != 1) return go;
    return fs_b_writei_cache(fh, inode, src, hi, lo, len, read, write) == 0 ? static_cast<long>(len)
                                                                            : -1;
}
