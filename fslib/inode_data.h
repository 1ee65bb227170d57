// Reading and writing a file's contents, given its inode image: offsets are
// mapped to device runs and the I/O goes through the handle, a whole run at a
// time. The library never allocates: a write into a hole fails with ENOSPC,
// and no write extends a file (its size bounds where a write may start).
//
// Offsets are 64-bit byte offsets passed as (high, low) words. These routines
// print nothing; they answer through their result and errno. A run whose
// device block is an overlay or reserved mark is not read or written here
// (EINVAL): its data lies elsewhere (fs_bmap_overlay).
#pragma once

#include <cstdint>

#include "fslib/block_map.h"
#include "fslib/fs_handle.h"

// The write routine of the cache variants: writes len bytes from src at loc
// (device block, byte offset inside it, device index); runoff is the offset
// in the run (high, low). 0 on success.
using fs_writeblk_fn = int (*)(fs_handle* fh, const fs_loc* loc, std::uint32_t len, const void* src,
                               std::uint32_t runoff_hi, std::uint32_t runoff_lo);

// Whole-block I/O: offset and len multiples of fsb_blksize, else -1. Holes
// read as zeros. 0, or a negative value.
int fs_b_readi(fs_handle* fh, const unsigned char* inode, void* dest, std::uint32_t hi,
               std::uint32_t lo, std::uint32_t len);
int fs_b_writei(fs_handle* fh, const unsigned char* inode, const void* src, std::uint32_t hi,
                std::uint32_t lo, std::uint32_t len);

// Byte I/O at any offset and length. The bytes done (len), 0 at the end of the
// file, -1. Reads are not cut at the file size; immediate data is. Immediate
// data is never written: a write of it fails with EINVAL, at its end too.
long fs_readi(fs_handle* fh, const unsigned char* inode, std::uint32_t hi, std::uint32_t lo,
              void* dest, std::uint32_t len);
long fs_writei(fs_handle* fh, const unsigned char* inode, std::uint32_t hi, std::uint32_t lo,
               const void* src, std::uint32_t len);

// The cache variants: any offset and length, the data moved by the caller's
// routines (read also reads the map's indirect blocks). fs_b_readi_cache
// answers (high word 0, bytes done) on success and (high word all ones, bytes
// done so far) on failure.
std::uint64_t fs_b_readi_cache(fs_handle* fh, const unsigned char* inode, void* dest,
                               std::uint32_t hi, std::uint32_t lo, std::uint32_t len,
                               fs_readblk_fn read);
int fs_b_writei_cache(fs_handle* fh, const unsigned char* inode, const void* src, std::uint32_t hi,
                      std::uint32_t lo, std::uint32_t len, fs_readblk_fn read,
                      fs_writeblk_fn write);
long fs_readi_cache(fs_handle* fh, const unsigned char* inode, std::uint32_t hi, std::uint32_t lo,
                    void* dest, std::uint32_t len, fs_readblk_fn read);
long fs_writei_cache(fs_handle* fh, const unsigned char* inode, std::uint32_t hi, std::uint32_t lo,
                     const void* src, std::uint32_t len, fs_readblk_fn read, fs_writeblk_fn write);
