// Positioning and I/O on a file system's device through its handle.
//
// Two units live side by side: file system blocks plus a byte offset
// (fs_lseek, fs_read, fs_write) and 512-byte sectors (fs_bseek, fs_bread,
// fs_bwrite), the latter usable before the block size is known. These
// routines print nothing; they answer through their result and errno. The
// block routines refuse (EINVAL) a handle whose super block geometry does not
// hold (fsb_geometry_ok), so no position is ever computed from it.
//
// fh_loc alone says where a transfer goes: each read or write of the device is
// a positioned transfer at fh_loc's byte offset (one host call, more only when
// the device hands the bytes over in parts; refused with EINVAL when that
// offset is negative or does not fit), which leaves the descriptor's own offset
// alone. fs_lseek and fs_bseek still move the descriptor as they say.
#pragma once

#include <cstdint>

#include "fslib/fs_handle.h"

// Moves fh_loc: whence 0 to loc, 1 by loc (normalised so that loc_off lies in
// 0 .. block size - 1), 2 to block fsb_nblocks offset 0 and then by loc. Seeks
// the device there unless the handle reads through a snapshot. 0; -1 when the
// device seek fails or the geometry does not hold; 1 (block all ones, device
// untouched) for another whence.
int fs_lseek(fs_handle* fh, const fs_loc* loc, int whence);

// Reads len bytes at fh_loc, whose offset and len must be multiples of 512
// (else EINVAL), and advances fh_loc by the count read. The count is short
// only at the device's end or when an error stopped the transfer after some
// bytes; -1 when nothing could be read.
long fs_read(fs_handle* fh, void* buf, std::uint32_t len);

// Writes len bytes at fh_loc (announcing them first with FH_WNOTIFY), adds the
// count to fh_wbytes and advances fh_loc by it. EROFS on a snapshot handle.
long fs_write(fs_handle* fh, const void* buf, std::uint32_t len);

// Sets (whence 0) or advances (whence 1) the sector position; loc_off must be
// 0. The new sector number, or all ones (errno set; any other whence also
// sets the position to all ones).
std::uint64_t fs_bseek(fs_handle* fh, std::uint32_t hi, std::uint32_t lo, int whence);

// Sector reads and writes at fh_loc: loc_off 0 and len a multiple of 512, else
// EINVAL. They advance loc_blk by the whole sectors done. fs_bwrite gives EROFS
// on a snapshot handle and leaves fh_wbytes alone.
long fs_bread(fs_handle* fh, void* buf, std::uint32_t len);
long fs_bwrite(fs_handle* fh, const void* buf, std::uint32_t len);

// Sets fh_loc to loc as fs_lseek(fh, loc, 0) does, without a device seek: the
// transfers that follow go there. 0; -1 (EINVAL) when the geometry does not
// hold or, on a handle that reads the device, loc's byte offset does not fit.
int fs_setloc(fs_handle* fh, const fs_loc* loc);

// Positions at file system block blk, offset 0 (fs_setloc), and reads len
// bytes (a multiple of 512) in one positioned transfer. 0 when they all
// arrived; -1 otherwise (EIO when the device ended first).
int fs_read_at(fs_handle* fh, std::uint64_t blk, void* buf, std::uint32_t len);

// The byte offset of a block position: (loc_blk << fsb_blkshift) + loc_off.
// All ones (EINVAL) when the geometry does not hold or the block shifted does
// not fit 64 bits.
std::uint64_t loc2off(const fs_handle* fh, const fs_loc* loc);

// Advances a block position by n bytes. The sum is taken in 64 bits, so a
// large n cannot wrap the offset. -1 (EINVAL, loc untouched) when the
// geometry does not hold.
int add2loc(const fs_handle* fh, fs_loc* loc, std::uint32_t n);

// Seeks fd to (block << shift) + off from the start. 0 when it lands exactly
// there; -1 otherwise, EINVAL when that offset is negative or does not fit.
int zr_lseek(int fd, std::uint32_t hi, std::uint32_t lo, int shift, std::int32_t off);
