// The file system handle and the position it keeps: what fs_open fills and
// every other routine of the library reads and moves.
#pragma once

#include <cstddef>
#include <cstdint>

// Options of fs_open and of its device open.
inline constexpr std::uint32_t FSO_MAGIC = 0x1;      // check the super block magic
inline constexpr std::uint32_t FSO_VERSION = 0x2;    // also check the version
inline constexpr std::uint32_t FSO_FULL = 0x4;       // also the checksums; read the fileset indices
inline constexpr std::uint32_t FSO_SNAPOK = 0x10;    // a snapshot device may be used as it is
inline constexpr std::uint32_t FSO_DEVONLY = 0x20;   // open the device only
// Read the device as it stands: no flush of a block device's buffers (which
// for a character device opens its block twin for writing), so that nothing
// is ever opened for writing.
inline constexpr std::uint32_t FSO_NOFLUSH = 0x40;
inline constexpr std::uint32_t FSO_BLK = 0x1000;     // a block device may be named
inline constexpr std::uint32_t FSO_CHR = 0x2000;     // a character device may be named
inline constexpr std::uint32_t FSO_REG = 0x4000;     // a regular file may be named
inline constexpr std::uint32_t FSO_NOOPEN = 0x8000;  // do nothing
// The three kinds; none of them given means all three.
inline constexpr std::uint32_t fso_kinds = FSO_BLK | FSO_CHR | FSO_REG;

// Flags of a handle.
inline constexpr std::uint32_t FH_SNAPSHOT = 1;  // reads go through the snapshot's mount point
inline constexpr std::uint32_t FH_VOLUME = 2;    // volume-manager I/O; never set here
inline constexpr std::uint32_t FH_RAWDEV = 4;    // a block device was named; its raw node is used
inline constexpr std::uint32_t FH_WNOTIFY = 8;   // writes are announced (set by the caller)

// A position: a block and a byte offset inside it. The block counts file
// system blocks for fs_lseek, fs_read and fs_write, 512-byte sectors for
// fs_bseek, fs_bread and fs_bwrite. A relative move keeps loc_off in
// 0 .. block size - 1. loc_dev is carried along; all I/O uses the handle's
// descriptor.
struct fs_loc {
    std::uint64_t loc_blk;
    std::int32_t loc_off;
    std::uint32_t loc_dev;
};
static_assert(sizeof(fs_loc) == 16);

// One device of a file system.
struct fs_dev {
    int dev_fd;         // the handle's own descriptor
    char* dev_path;     // the path given to fs_open
    char* dev_devname;  // a copy of fh_devname
};

// The size of a super block image kept in a handle.
inline constexpr std::size_t fs_sb_keep = 432;
// Bytes of an indirect block, held in each cache slot.
inline constexpr std::size_t fs_indir_bytes = 8192;
// A cache slot's tag when it holds nothing.
inline constexpr std::uint32_t fs_cache_empty = 0xFFFFFFFF;

// An indirect block cache slot: the device block it holds and its bytes.
struct fs_cache_slot {
    std::uint32_t fc_tag;
    unsigned char fc_data[fs_indir_bytes];
};

// Typed indirect extents nest at most this many deep below an inode; the
// handle keeps the area last read at each depth.
inline constexpr int fs_typed_depths = 7;
// Bytes kept of a typed area: a search reaches its first 64 descriptors and
// looks at the one after, each of at most 32 bytes.
inline constexpr std::size_t fs_typed_keep = 65 * 32;

// A typed area kept: the extent it was read from (device block, device index,
// length in blocks; a length of 0 when the slot holds nothing), the bytes it
// was read as and the first of them.
struct fs_typed_slot {
    std::uint32_t tc_blk;
    std::uint32_t tc_dev;
    std::uint32_t tc_len;
    std::uint32_t tc_bytes;
    unsigned char tc_data[fs_typed_keep];
};

// The handle. The caller gives it zero-filled; fs_open fills it and fs_close
// releases what it holds. The texts and tables are malloc'd and owned by the
// handle. A descriptor of 0 means one never opened (a zero-filled handle).
struct fs_handle {
    unsigned char fh_sb[fs_sb_keep];  // the valid super block as on disk (big-endian)
    char* fh_devname;                 // the path given to fs_open
    char* fh_cdevname;                // the character device path read from
    int fh_fd;                        // -1 when closed
    std::uint32_t fh_reserved0;
    std::uint64_t fh_wbytes;    // bytes written by fs_write
    std::uint32_t fh_flags;     // FH_*
    char* fh_mntpt;             // a snapshot's mount point
    int fh_snapfd;              // its descriptor
    int fh_nfsets;              // entries of fh_fsetidx
    std::uint32_t* fh_fsetidx;  // the valid fileset indices
    std::uint32_t fh_reserved1;
    fs_loc fh_loc;  // the current position
    int fh_ndevs;   // entries of fh_devs
    fs_dev* fh_devs;
    // Single indirect blocks: slot 0 the current, slot 2 the previous one;
    // double indirect blocks: slots 1 and 3.
    fs_cache_slot fh_cache[4];
    // With FH_WNOTIFY: two argument words and the descriptor the announcement
    // goes to.
    std::uint32_t fh_wnotify[3];
    std::uint32_t fh_reserved2;
    // Typed indirect areas, one a depth (the first below the inode first),
    // kept like the indirect blocks above until fset_open empties them.
    fs_typed_slot fh_typed[fs_typed_depths];
};
