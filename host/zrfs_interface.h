// What the system shares with the zrfs kernel file system, the volume manager
// and the file-system portal: where a zrfs super block lies and how it is
// recognised, and the requests sent to them with their records.
//
// The records never leave the machine: they are plain structures in the host's
// native byte order, laid out as the target (32 bits) expects them. A field
// that holds an address is pointer-sized, so records holding one grow on a
// 64-bit host; the assertions keep the 32-bit layouts.
#pragma once

#include <cstddef>
#include <cstdint>

// The super block lies at this byte offset of a zrfs device.
inline constexpr std::uint32_t zrfs_sb_offset = 8192;
// Byte offsets of the super block's fields: big-endian words, and the two
// name fields (fname, fpack) of fsb_name_bytes bytes each, ending at a NUL
// when shorter.
namespace fsb_off {
inline constexpr std::size_t magic = 0x000;
inline constexpr std::size_t version = 0x004;
// Copied into words 2 and 3 of the fileset header made up for a version 1
// file system.
inline constexpr std::size_t v1_fset_word2 = 0x008;
inline constexpr std::size_t v1_fset_word3 = 0x00C;
inline constexpr std::size_t blksize = 0x020;
inline constexpr std::size_t nblocks = 0x024;
inline constexpr std::size_t blklimit = 0x028;
inline constexpr std::size_t ninodes = 0x02C;
inline constexpr std::size_t immedbytes = 0x040;
inline constexpr std::size_t directcnt = 0x044;
inline constexpr std::size_t unit0 = 0x048;
inline constexpr std::size_t unitdata = 0x05C;
inline constexpr std::size_t v1_ilist0 = 0x06C;
inline constexpr std::size_t unitlen = 0x078;
inline constexpr std::size_t v1_unitiblks = 0x084;
inline constexpr std::size_t unitdblks = 0x08C;
inline constexpr std::size_t inoperblk = 0x094;
inline constexpr std::size_t v1_unitinos = 0x098;
inline constexpr std::size_t extblks = 0x0A4;
inline constexpr std::size_t blkshift = 0x0A8;
inline constexpr std::size_t blkmask = 0x0B0;
inline constexpr std::size_t blkoffmask = 0x0B4;
inline constexpr std::size_t checksum = 0x0BC;
// Subtracted from blklimit for the usage count of a version 1 file system's
// made-up fileset.
inline constexpr std::size_t v1_usage_deduction = 0x0C0;
inline constexpr std::size_t fname = 0x15C;
inline constexpr std::size_t fpack = 0x162;
inline constexpr std::size_t oltblk = 0x170;
inline constexpr std::size_t oltlen = 0x178;
inline constexpr std::size_t inodesize = 0x184;
inline constexpr std::size_t checksum2 = 0x18C;
inline constexpr std::size_t checksum3 = 0x19C;
}  // namespace fsb_off
inline constexpr std::size_t fsb_name_bytes = 6;

// Super block magic of a file system, and of the device of a snapshot file
// system (whose own super block is read through its mount point).
inline constexpr std::uint32_t FS_MAGIC = 0xA501FCF5;
inline constexpr std::uint32_t FS_SNAPMAGIC = 0xA501FCF6;

// Requests to a mounted zrfs file system (a descriptor of its mount point).
// ZR_GETFSOPT fills a 32-bit option word.
inline constexpr unsigned long ZR_GETFSOPT = 0x5A524605;
inline constexpr std::uint32_t zr_fsopt_snapshot = 8;  // the file system is a snapshot
// The administration request takes a zr_admin_req naming its subcommand.
inline constexpr unsigned long ZR_ADMIN = 0x5A524680;
// Write announcement, with a zr_admin_req whose subcommand is zr_wnotify_write.
inline constexpr unsigned long ZR_WNOTIFY = 0x5A524684;

// Subcommands of ZR_ADMIN.
inline constexpr std::int32_t zr_admin_snapread = 52;    // zr_snapread: 64-bit first sector
inline constexpr std::int32_t zr_admin_snapread32 = 1;   // zr_snapread32: 32-bit first sector
inline constexpr std::int32_t zr_admin_imageindex = 21;  // zr_imageindex_req
// Subcommand of ZR_WNOTIFY.
inline constexpr std::int32_t zr_wnotify_write = 46;  // zr_wnotify

// Header of ZR_ADMIN and ZR_WNOTIFY: the subcommand and the address of its
// record.
struct zr_admin_req {
    std::int32_t za_cmd;
    std::uintptr_t za_arg;
};
static_assert(offsetof(zr_admin_req, za_cmd) == 0);
static_assert(offsetof(zr_admin_req, za_arg) == sizeof(void*));
static_assert(sizeof(void*) != 4 || sizeof(zr_admin_req) == 8);

// zr_admin_snapread: read len bytes of the snapshot's view from sector (512-byte
// units) into the buffer. The request's result is the count read.
struct zr_snapread {
    std::uintptr_t sr_buf;
    std::uint32_t sr_reserved;  // not filled
    std::uint64_t sr_sector;
    std::uint32_t sr_len;
};
static_assert(offsetof(zr_snapread, sr_buf) == 0);
static_assert(sizeof(void*) != 4 || offsetof(zr_snapread, sr_reserved) == 4);
static_assert(sizeof(void*) != 4 || offsetof(zr_snapread, sr_sector) == 8);
static_assert(sizeof(void*) != 4 || offsetof(zr_snapread, sr_len) == 16);
static_assert(sizeof(void*) != 4 || alignof(std::uint64_t) != 8 || sizeof(zr_snapread) == 24);

// zr_admin_snapread32: as zr_snapread with the low 32 bits of the sector.
struct zr_snapread32 {
    std::uintptr_t sr_buf;
    std::uint32_t sr_sector;
    std::uint32_t sr_len;
};
static_assert(offsetof(zr_snapread32, sr_buf) == 0);
static_assert(sizeof(void*) != 4 || offsetof(zr_snapread32, sr_sector) == 4);
static_assert(sizeof(void*) != 4 || offsetof(zr_snapread32, sr_len) == 8);
static_assert(sizeof(void*) != 4 || sizeof(zr_snapread32) == 12);

// zr_admin_imageindex: the fileset index of a Retained Image. The request is
// the header followed by the result area; za_arg holds the address of the
// parameter record, whose last word points back at the result area. The answer
// is the fifth word of the result area.
inline constexpr std::size_t zr_imageindex_result_bytes = 468;
inline constexpr std::size_t zr_imageindex_answer_word = 4;
struct zr_imageindex_req {
    std::int32_t za_cmd;
    std::uintptr_t za_arg;
    unsigned char za_result[zr_imageindex_result_bytes];
};
static_assert(offsetof(zr_imageindex_req, za_cmd) == 0);
static_assert(offsetof(zr_imageindex_req, za_arg) == sizeof(void*));
static_assert(offsetof(zr_imageindex_req, za_result) == 2 * sizeof(void*));
static_assert(sizeof(void*) != 4 || sizeof(zr_imageindex_req) == 476);

// Parameter record of zr_admin_imageindex: seven words, two of them addresses.
struct zr_imageindex_param {
    std::uint32_t ip_reserved0;  // 0
    std::uintptr_t ip_name;      // the image's name, NUL-terminated
    std::uint32_t ip_reserved2;  // 0
    std::uint32_t ip_reserved3;  // 0
    std::uint32_t ip_reserved4;  // 0
    std::uint32_t ip_reserved5;  // 0
    std::uintptr_t ip_result;    // the request's za_result
};
static_assert(offsetof(zr_imageindex_param, ip_reserved0) == 0);
static_assert(sizeof(void*) != 4 || offsetof(zr_imageindex_param, ip_name) == 4);
static_assert(sizeof(void*) != 4 || offsetof(zr_imageindex_param, ip_reserved2) == 8);
static_assert(sizeof(void*) != 4 || offsetof(zr_imageindex_param, ip_result) == 24);
static_assert(sizeof(void*) != 4 || sizeof(zr_imageindex_param) == 28);

// zr_wnotify_write: blocks file system blocks written from block blk on. The
// two argument words are the caller's own.
struct zr_wnotify {
    std::uint32_t wn_arg0;
    std::uint32_t wn_arg1;
    std::uint32_t wn_blk;  // low 32 bits of the first block
    std::uint32_t wn_blocks;
};
static_assert(sizeof(zr_wnotify) == 16);
static_assert(offsetof(zr_wnotify, wn_arg1) == 4);
static_assert(offsetof(zr_wnotify, wn_blk) == 8);
static_assert(offsetof(zr_wnotify, wn_blocks) == 12);

// Volume manager requests on a volume's node. ZRVM_INFO succeeds on volumes
// only; its reply is the volume manager's own.
inline constexpr unsigned long ZRVM_INFO = 0x564F4C02;
inline constexpr std::size_t zrvm_info_bytes = 120;
struct zrvm_info {
    unsigned char vi_data[zrvm_info_bytes];
};
static_assert(sizeof(zrvm_info) == 120);

// ZRVM_CAPS answers four words; bit zrvm_cap_largefs of the fourth tells that
// the volume manager supports the version 5 layout on large volumes.
inline constexpr unsigned long ZRVM_CAPS = 0x564F4C04;
inline constexpr std::uint32_t zrvm_cap_largefs = 1;
struct zrvm_caps {
    std::uint32_t vc_word[4];
};
static_assert(sizeof(zrvm_caps) == 16);

// The file-system portal: request ZRPORTAL on it with subcommand
// zrportal_largefs and the address of a volume's zrvm_caps reply.
inline constexpr const char* zrportal_path = "/dev/zrportal";
inline constexpr unsigned long ZRPORTAL = 128;
inline constexpr std::int32_t zrportal_largefs = 53;
struct zrportal_req {
    std::int32_t zp_cmd;
    std::uintptr_t zp_arg;
};
static_assert(offsetof(zrportal_req, zp_arg) == sizeof(void*));
static_assert(sizeof(void*) != 4 || sizeof(zrportal_req) == 8);
