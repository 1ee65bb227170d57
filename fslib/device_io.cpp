// Positioning and I/O on a file system's device through its handle.
#include "fslib/device_io.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "fslib/offset_words.h"
#include "fslib/super_block.h"
#include "host/host.h"
#include "host/zrfs_interface.h"

namespace {

using namespace offset_words;

// Moves data between memory and a file system's device while keeping the position in the handle's
// fh_loc. A caller seeks first and then reads or writes, and a transfer advances fh_loc by what
// really moved. fs_lseek, fs_read and fs_write count loc_blk in file system blocks, but fs_bseek,
// fs_bread and fs_bwrite count it in sectors of 512 bytes, so a position set by one group means
// another place to the other. Snapshot handles are read by requests that carry the position, and
// refuse writes. The value below is the failed answer where an offset or sector number is
// returned.
constexpr std::uint64_t all_ones = ~std::uint64_t{0};

// Transfers until len bytes moved, the device ended or an error came: a
// device or file may hand over a large transfer in pieces. one(done, n)
// moves up to n bytes from done bytes into the transfer. The count moved, or
// -1 when an error came before any byte.
template <class step>
long transfer_fully(std::uint32_t len, step&& one) {
    std::uint32_t done = 0;
    while (done < len) {
        const long n = one(done, len - done);
        if (n < 0) {
            if (done == 0) return -1;
            break;
        }
        if (n == 0) break;
        done += static_cast<std::uint32_t>(n);
    }
    return static_cast<long>(done);
}

// The device's byte offset of block blk (of 2^shift bytes) plus off, when it
// is not negative and the transfer of len bytes from there stays within what
// an offset can name.
bool device_offset(std::uint64_t blk, int shift, std::int32_t off, std::uint32_t len,
                   std::int64_t* at) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    std::int64_t base = 0;
    if (blk != 0) {
        if (shift < 0 || shift > 62 || blk > (static_cast<std::uint64_t>(max) >> shift))
            return false;
        base = static_cast<std::int64_t>(blk << shift);
    }
    if ((off > 0 && base > max - off) || base + off < 0 || base + off > max - len) return false;
    *at = base + off;
    return true;
}

// Positioned transfers of len bytes at byte offset at, whole as far as the
// device goes; the descriptor's own offset does not move.
long pread_fully(int fd, unsigned char* buf, std::uint32_t len, std::int64_t at) {
    return transfer_fully(len, [&](std::uint32_t done, std::uint32_t n) {
        return host().pread(fd, buf + done, n, at + done);
    });
}

long pwrite_fully(int fd, const unsigned char* buf, std::uint32_t len, std::int64_t at) {
    return transfer_fully(len, [&](std::uint32_t done, std::uint32_t n) {
        return host().pwrite(fd, buf + done, n, at + done);
    });
}

// Where a transfer of len bytes at the handle's block position goes on the
// device; false (EINVAL) when that offset does not fit.
bool block_offset(const fs_handle* fh, std::uint32_t len, std::int64_t* at) {
    const fs_loc& loc = fh->fh_loc;
    if (device_offset(loc.loc_blk, static_cast<int>(fsb_blkshift(fh->fh_sb)), loc.loc_off, len, at))
        return true;
    errno = EINVAL;
    return false;
}

// The same for the sector position.
bool sector_offset(const fs_handle* fh, std::uint32_t len, std::int64_t* at) {
    if (device_offset(fh->fh_loc.loc_blk, 9, 0, len, at)) return true;
    errno = EINVAL;
    return false;
}

// Reads len bytes of the snapshot's view from sector on with one ZR_ADMIN
// request on the snapshot's mount point (subcommand cmd). The count read, or
// -1. A handle without a mount point descriptor (a snapshot device accepted
// as it is) reads nothing, and an answer claiming more than was asked for is
// an error, never a count.
long snapshot_request(const fs_handle* fh, std::int32_t cmd, void* buf, std::uint64_t sector,
                      std::uint32_t len) {
    if (fh->fh_snapfd <= 0) {
        errno = EBADF;
        return -1;
    }
    zr_admin_req req{};
    req.za_cmd = cmd;
    zr_snapread wide{};
    zr_snapread32 narrow{};
    if (cmd == zr_admin_snapread) {
        wide.sr_buf = reinterpret_cast<std::uintptr_t>(buf);
        wide.sr_sector = sector;
        wide.sr_len = len;
        req.za_arg = reinterpret_cast<std::uintptr_t>(&wide);
    } else {
        narrow.sr_buf = reinterpret_cast<std::uintptr_t>(buf);
        narrow.sr_sector = static_cast<std::uint32_t>(sector);
        narrow.sr_len = len;
        req.za_arg = reinterpret_cast<std::uintptr_t>(&narrow);
    }
    const int n = host().ioctl(fh->fh_snapfd, ZR_ADMIN, &req);
    if (n < 0) return -1;
    if (static_cast<std::uint32_t>(n) > len) {
        errno = EIO;
        return -1;
    }
    return n;
}

// fs_read through the snapshot: the 64-bit request first, then the 32-bit
// one, which is only asked where the sector fits its 32 bits (it would read
// another place otherwise).
long snapshot_read(fs_handle* fh, void* buf, std::uint32_t len) {
    // Turns blocks into sectors: with blocks of 1024 bytes the shift is 10 and up is 1, so block
    // 100 at offset 512 is sector 200 + 1 = 201.
    const std::uint32_t up = fsb_blkshift(fh->fh_sb) - 9;
    const fs_loc& at = fh->fh_loc;
    // Half the range leaves room for the sectors of the offset.
    if (at.loc_off < 0 || at.loc_blk > (all_ones >> up) >> 1) {
        errno = EINVAL;
        return -1;
    }
    const std::uint64_t sector = (at.loc_blk << up) + static_cast<std::uint64_t>(at.loc_off >> 9);
    long n = snapshot_request(fh, zr_admin_snapread, buf, sector, len);
    if (n < 0 && fh->fh_snapfd > 0 && sector <= UINT32_MAX)
        n = snapshot_request(fh, zr_admin_snapread32, buf, sector, len);
    if (n < 0) return -1;
    add2loc(fh, &fh->fh_loc, static_cast<std::uint32_t>(n));
    return n;
}

// False for handles whose seeks only change fh_loc and leave the descriptor where it is.
bool through_device(const fs_handle* fh) { return (fh->fh_flags & (FH_SNAPSHOT | FH_VOLUME)) == 0; }

// Announces a write of len bytes at fh_loc to the file system; its answer is
// not the writer's concern.
void announce_write(const fs_handle* fh, std::uint32_t len) {
    // The request may set errno, so the value from before is kept and put back at the end.
    const int err = errno;
    const std::uint32_t shift = fsb_blkshift(fh->fh_sb);
    zr_wnotify rec{};
    rec.wn_arg0 = fh->fh_wnotify[0];
    rec.wn_arg1 = fh->fh_wnotify[1];
    rec.wn_blk = static_cast<std::uint32_t>(fh->fh_loc.loc_blk);
    // Rounds up to whole blocks: 1500 bytes on blocks of 1024 give (1500 + 1023) >> 10 = 2.
    rec.wn_blocks =
        static_cast<std::uint32_t>((std::uint64_t{len} + fsb_blkoffmask(fh->fh_sb)) >> shift);
    zr_admin_req req{};
    req.za_cmd = zr_wnotify_write;
    req.za_arg = reinterpret_cast<std::uintptr_t>(&rec);
    host().ioctl(static_cast<int>(fh->fh_wnotify[2]), ZR_WNOTIFY, &req);
    errno = err;
}

}  // namespace

int zr_lseek(int fd, std::uint32_t hi, std::uint32_t lo, int shift, std::int32_t off) {
    std::int64_t target = 0;
    if (!device_offset(join(hi, lo), shift, off, 0, &target)) {
        errno = EINVAL;
        return -1;
    }
    const std::int64_t at = host().lseek(fd, target, 0);
    if (at == target) return 0;
    if (at != -1) errno = EIO;
    return -1;
}

std::uint64_t loc2off(const fs_handle* fh, const fs_loc* loc) {
    if (!fsb_geometry_ok(fh->fh_sb)) {
        errno = EINVAL;
        return all_ones;
    }
    const std::uint32_t shift = fsb_blkshift(fh->fh_sb);
    if (loc->loc_blk > (all_ones >> shift)) {
        errno = EINVAL;
        return all_ones;
    }
    return (loc->loc_blk << shift) + static_cast<std::uint64_t>(std::int64_t{loc->loc_off});
}

int add2loc(const fs_handle* fh, fs_loc* loc, std::uint32_t n) {
    if (!fsb_geometry_ok(fh->fh_sb)) {
        errno = EINVAL;
        return -1;
    }
    const std::uint32_t size = fsb_blksize(fh->fh_sb);
    // Summed in 64 bits, so a large n cannot overflow. With blocks of 1024, offset 1000 plus 100
    // is 1100, which moves on one block to offset 76.
    const std::uint64_t off = std::uint64_t{static_cast<std::uint32_t>(loc->loc_off)} + n;
    loc->loc_blk += off / size;
    loc->loc_off = static_cast<std::int32_t>(off % size);
    return 0;
}

int fs_lseek(fs_handle* fh, const fs_loc* loc, int whence) {
    if (whence < 0 || whence > 2) {
        fh->fh_loc.loc_blk = all_ones;
        return 1;
    }
    if (!fsb_geometry_ok(fh->fh_sb)) {
        errno = EINVAL;
        return -1;
    }
    fs_loc& at = fh->fh_loc;
    if (whence == 0) {
        at = *loc;
    } else {
        if (whence == 2) at = fs_loc{fsb_nblocks(fh->fh_sb), 0, at.loc_dev};
        const std::uint32_t shift = fsb_blkshift(fh->fh_sb);
        std::int64_t off = std::int64_t{at.loc_off} + loc->loc_off;
        at.loc_blk += loc->loc_blk;
        if (off < 0) {
            const std::int64_t k = (std::int64_t{fsb_blkoffmask(fh->fh_sb)} - off) >> shift;
            off += k << shift;
            at.loc_blk -= static_cast<std::uint64_t>(k);
        } else {
            at.loc_blk += static_cast<std::uint64_t>(off >> shift);
            off &= fsb_blkoffmask(fh->fh_sb);
        }
        at.loc_off = static_cast<std::int32_t>(off);
    }
    if (!through_device(fh)) return 0;
    return zr_lseek(fh->fh_fd, high(at.loc_blk), low(at.loc_blk),
                    static_cast<int>(fsb_blkshift(fh->fh_sb)), at.loc_off);
}

long fs_read(fs_handle* fh, void* buf, std::uint32_t len) {
    if ((fh->fh_loc.loc_off & 511) != 0 || (len & 511) != 0 || !fsb_geometry_ok(fh->fh_sb)) {
        errno = EINVAL;
        return -1;
    }
    if ((fh->fh_flags & FH_SNAPSHOT) != 0) return snapshot_read(fh, buf, len);
    std::int64_t at = 0;
    if (!block_offset(fh, len, &at)) return -1;
    const long n = pread_fully(fh->fh_fd, static_cast<unsigned char*>(buf), len, at);
    if (n < 0) return -1;
    add2loc(fh, &fh->fh_loc, static_cast<std::uint32_t>(n));
    return n;
}

long fs_write(fs_handle* fh, const void* buf, std::uint32_t len) {
    if ((fh->fh_flags & FH_SNAPSHOT) != 0) {
        errno = EROFS;
        return -1;
    }
    if (!fsb_geometry_ok(fh->fh_sb)) {
        errno = EINVAL;
        return -1;
    }
    std::int64_t at = 0;
    if (!block_offset(fh, len, &at)) return -1;
    if ((fh->fh_flags & FH_WNOTIFY) != 0) announce_write(fh, len);
    const long n = pwrite_fully(fh->fh_fd, static_cast<const unsigned char*>(buf), len, at);
    if (n < 0) return -1;
    fh->fh_wbytes += static_cast<std::uint64_t>(n);
    add2loc(fh, &fh->fh_loc, static_cast<std::uint32_t>(n));
    return n;
}

std::uint64_t fs_bseek(fs_handle* fh, std::uint32_t hi, std::uint32_t lo, int whence) {
    fs_loc& at = fh->fh_loc;
    if (at.loc_off != 0) {
        errno = EINVAL;
        return all_ones;
    }
    const std::uint64_t sector = join(hi, lo);
    if (whence == 0) {
        at.loc_blk = sector;
    } else if (whence == 1) {
        at.loc_blk += sector;
    } else {
        at.loc_blk = all_ones;
        at.loc_off = -1;
        errno = EINVAL;
        return all_ones;
    }
    if (through_device(fh) && zr_lseek(fh->fh_fd, high(at.loc_blk), low(at.loc_blk), 9, 0) != 0)
        return all_ones;
    return at.loc_blk;
}

long fs_bread(fs_handle* fh, void* buf, std::uint32_t len) {
    if (fh->fh_loc.loc_off != 0 || (len & 511) != 0) {
        errno = EINVAL;
        return -1;
    }
    long n = -1;
    std::int64_t at = 0;
    if ((fh->fh_flags & FH_SNAPSHOT) != 0) {
        n = snapshot_request(fh, zr_admin_snapread, buf, fh->fh_loc.loc_blk, len);
    } else if (sector_offset(fh, len, &at)) {
        n = pread_fully(fh->fh_fd, static_cast<unsigned char*>(buf), len, at);
    }
    if (n < 0) return -1;
    fh->fh_loc.loc_blk += static_cast<std::uint64_t>(n) >> 9;
    return n;
}

long fs_bwrite(fs_handle* fh, const void* buf, std::uint32_t len) {
    if (fh->fh_loc.loc_off != 0 || (len & 511) != 0) {
        errno = EINVAL;
        return -1;
    }
    if ((fh->fh_flags & FH_SNAPSHOT) != 0) {
        errno = EROFS;
        return -1;
    }
    std::int64_t at = 0;
    if (!sector_offset(fh, len, &at)) return -1;
    const long n = pwrite_fully(fh->fh_fd, static_cast<const unsigned char*>(buf), len, at);
    if (n < 0) return -1;
    fh->fh_loc.loc_blk += static_cast<std::uint64_t>(n) >> 9;
    return n;
}

int fs_setloc(fs_handle* fh, const fs_loc* loc) {
    if (!fsb_geometry_ok(fh->fh_sb)) {
        errno = EINVAL;
        return -1;
    }
    fh->fh_loc = *loc;
    std::int64_t at = 0;
    if (through_device(fh) && !block_offset(fh, 0, &at)) return -1;
    return 0;
}

int fs_read_at(fs_handle* fh, std::uint64_t blk, void* buf, std::uint32_t len) {
    const fs_loc at{blk, 0, 0};
    if (fs_setloc(fh, &at) != 0) return -1;
    const long got = fs_read(fh, buf, len);
    if (got < 0) return -1;
    if (got != static_cast<long>(len)) {
        errno = EIO;
        return -1;
    }
    return 0;
}
