// Block maps: where on the device the run of blocks holding a byte of a file
// lies, for inodes of direct and indirect extents (organisation 1) and of typed
// extents (organisation 3), with a proposed I/O buffer around the byte.
//
// Every answer holds br_off <= offset < br_off + (br_len << fsb_blkshift), that
// end fitting in 64 bits; a run may end past 2^41 bytes, the largest file,
// but no offset there is mapped. A map that would give anything else
// (unsorted descriptors, a run that would not hold the offset) is refused, so
// walks over a file always advance.
#pragma once

#include <cstdint>

#include "fslib/fs_handle.h"
#include "fslib/inode_image.h"

// Files end at 2^41 bytes; offsets there or beyond are not mapped.
inline constexpr std::uint64_t fs_max_file_bytes = std::uint64_t{1} << 41;

// A mapping's answer.
struct fs_bmapres {
    std::uint64_t br_off;  // byte offset in the file where the run starts
    std::uint64_t br_len;  // run length in blocks
    std::uint32_t br_blk;  // first device block; 0 for a hole, or a mark
    std::uint32_t br_reserved0;
    std::uint32_t br_reserved1;
    std::uint32_t br_dev;  // device index (typed extents of types 3 and 4)
    std::uint32_t br_reserved2[2];
    std::uint64_t br_buffblk;  // file block where the proposed buffer starts
    std::uint32_t br_bufoff;   // the asked byte's offset in the buffer
    std::uint32_t br_buflen;   // the buffer's length in bytes
    std::uint32_t br_bufdblk;  // device block where the buffer starts
};

// Reads len bytes at loc into dest, or sets *data to where those bytes
// already are. 0 on success.
using fs_readblk_fn = int (*)(fs_handle* fh, const fs_loc* loc, std::uint32_t len, void* dest,
                              const void** data);

// The largest proposed buffer, in bytes; a caller may change it between
// mappings (0 counts as the initial 8192).
extern std::uint32_t bmap_maxbufsz;

// The process-wide buffer typed indirect extents are read into. Only the
// first 64 descriptors of an area can be reached, so an extent is read only
// as far as this buffer holds; what a search can reach of it is then kept in
// the handle (fh_typed), so a walk down a typed tree reads each area once
// while it stays the one last read at its depth.
inline constexpr std::uint32_t bmap_indirbuf_bytes = 8192;
extern unsigned char bmap_indirbuf[bmap_indirbuf_bytes];

// Maps byte offset (hi, lo) of the file whose inode image is inode: fills res
// and sets runoff (high, low) to the offset's place in the run. The inode
// number and fileset index are the caller's and are not used. Indirect blocks
// are read with read, through the handle's caches. 0; 1 for a malformed or
// impossible map (errno EINVAL for a super block whose geometry does not
// hold), 22 for an impossible or unreadable indirect block.
int fs_callback_bmap(fs_handle* fh, std::uint32_t ino, std::uint32_t fsetidx,
                     const unsigned char* inode, std::uint32_t hi, std::uint32_t lo,
                     std::uint32_t runoff[2], fs_bmapres* res, fs_readblk_fn read);
// The same, reading with fs_bmap_readblk.
int fs_bmap(fs_handle* fh, std::uint32_t ino, std::uint32_t fsetidx, const unsigned char* inode,
            std::uint32_t hi, std::uint32_t lo, std::uint32_t runoff[2], fs_bmapres* res);

// The library's own read routine: positions the handle at loc (fs_setloc)
// and reads there in one positioned transfer. 0 when exactly len bytes
// arrived; -1 when the position could not be taken; else 1.
int fs_bmap_readblk(fs_handle* fh, const fs_loc* loc, std::uint32_t len, void* dest,
                    const void** data);

// Fills the buffer proposal of res for the offset (hi, lo) inside the run. 32.
int bmap_bufparam(const fs_handle* fh, fs_bmapres* res, std::uint32_t hi, std::uint32_t lo);

// 1 when the extent of len blocks at blk cannot belong to the file system's
// data, else 0. Holes and marks are possible.
int fs_bad_extent(const fs_handle* fh, std::uint32_t blk, std::int32_t len);

// Empties the typed areas the handle keeps; fset_open does so with the
// indirect block caches.
void fs_typed_cache_empty(fs_handle* fh);
