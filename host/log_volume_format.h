// The log volume format, as the log driver and the administration tools both
// read it: two super block copies, two map copies and the log area between
// them, and the volume records of a super block.
//
// Super blocks and maps are big-endian on the volume and in memory (they are
// raw copies of the device's blocks); their fields are reached through the
// accessors below, never by casting a buffer. The driver's own records (the
// four volume records of its configuration reply) are in the host's native
// order and use the plain structure ks_volrec; ks_volrec_load and
// ks_volrec_store convert between the two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "host/big_endian.h"

// Units and fixed values of the layout.
inline constexpr std::uint32_t ks_block_size = 512;
inline constexpr std::uint32_t KS_SB_MAGIC = 0x5A724C64;  // "ZrLd"
inline constexpr std::uint32_t KS_SB_VERSION = 256;
inline constexpr std::uint32_t KS_VR_DIRTY = 0x100;  // in vr_flags of the own record

inline constexpr std::size_t ks_sb_bytes = 8192;               // one super block image
inline constexpr std::size_t ks_map_bytes = 8u * 1024 * 1024;  // one map image
inline constexpr std::uint32_t ks_sb_blocks = 16;              // ks_sb_bytes in blocks
inline constexpr std::uint32_t ks_map_blocks = 16384;          // ks_map_bytes in blocks
inline constexpr std::size_t ks_map_init_bytes = 8192;  // part of a map that ks_init_vol writes

// The byte offset of a block on the device, always in 64 bits: volumes reach
// 2^30 blocks, and recorded block numbers go up to 2^32 - 1.
inline constexpr std::int64_t ks_block_offset(std::uint32_t block) {
    return static_cast<std::int64_t>(block) * ks_block_size;
}

// Copy 1 of the super block is always at block 16; every other place comes
// from a volume record.
inline constexpr std::uint32_t ks_sb1_blk = 16;
inline constexpr std::uint32_t ks_map1_blk = ks_sb1_blk + ks_sb_blocks;      // 32
inline constexpr std::uint32_t ks_log1_blk = ks_map1_blk + ks_map_blocks;    // 16416
// Blocks of a usable size S that are not log area: 16 unused, two super
// blocks and two maps.
inline constexpr std::uint32_t ks_layout_overhead = 16 + 2 * ks_sb_blocks + 2 * ks_map_blocks;

// Device sizes, in blocks.
inline constexpr std::int32_t ks_min_vol_blocks = 83968;       // 41 MiB
inline constexpr std::int32_t ks_max_vol_blocks = 1073741824;  // 2^30, 512 GiB

// Values the builder writes that only the log driver interprets.
inline constexpr std::uint32_t ks_sb_marker_init = 0xFFFFFFFEu;  // -2
inline constexpr std::uint32_t ks_vr_param_init = 10;

inline constexpr std::size_t ks_text_bytes = 64;  // a path or name field, terminator included
inline constexpr std::uint32_t ks_sb_nvol = 4;    // volume records in a super block

// Field offsets within a super block image.
namespace ks_sb_off {
inline constexpr std::size_t magic = 0x000;
inline constexpr std::size_t version = 0x004;
inline constexpr std::size_t sec = 0x008;
inline constexpr std::size_t nsec = 0x00C;
inline constexpr std::size_t marker = 0x010;
inline constexpr std::size_t volidx = 0x014;
inline constexpr std::size_t name = 0x020;
inline constexpr std::size_t name2 = 0x060;
inline constexpr std::size_t vol = 0x0A0;  // ks_sb_nvol records of ks_vr_off::size bytes
}  // namespace ks_sb_off

// Field offsets within a volume record, on the volume and in ks_volrec alike.
namespace ks_vr_off {
inline constexpr std::size_t flags = 0x00;
inline constexpr std::size_t reserved0 = 0x04;
inline constexpr std::size_t log_pos = 0x08;
inline constexpr std::size_t path = 0x0C;
inline constexpr std::size_t devno = 0x4C;
inline constexpr std::size_t vsize = 0x50;
inline constexpr std::size_t reserved1 = 0x54;
inline constexpr std::size_t sb1_blk = 0x58;
inline constexpr std::size_t sb2_blk = 0x5C;
inline constexpr std::size_t sb_len = 0x60;
inline constexpr std::size_t map1_blk = 0x64;
inline constexpr std::size_t map2_blk = 0x68;
inline constexpr std::size_t map_len = 0x6C;
inline constexpr std::size_t log_blk = 0x70;
inline constexpr std::size_t log_len = 0x74;
inline constexpr std::size_t param = 0x78;
inline constexpr std::size_t size = 124;
}  // namespace ks_vr_off

// A volume record in the host's native order: the form the log driver's
// records carry (four of them in its configuration reply, at the same offset
// as in a super block). Block numbers and lengths are unsigned block counts.
struct ks_volrec {
    std::uint32_t vr_flags;  // KS_VR_DIRTY
    std::uint32_t vr_reserved0;
    std::uint32_t vr_log_pos;
    char vr_path[ks_text_bytes];  // NUL-terminated; empty for a free record
    std::uint32_t vr_devno;
    std::uint32_t vr_size;  // usable size S
    std::uint32_t vr_reserved1;
    std::uint32_t vr_sb1_blk;
    std::uint32_t vr_sb2_blk;
    std::uint32_t vr_sb_len;
    std::uint32_t vr_map1_blk;
    std::uint32_t vr_map2_blk;
    std::uint32_t vr_map_len;
    std::uint32_t vr_log_blk;
    std::uint32_t vr_log_len;
    std::uint32_t vr_param;
};
static_assert(sizeof(ks_volrec) == ks_vr_off::size);
static_assert(offsetof(ks_volrec, vr_flags) == ks_vr_off::flags);
static_assert(offsetof(ks_volrec, vr_reserved0) == ks_vr_off::reserved0);
static_assert(offsetof(ks_volrec, vr_reserved1) == ks_vr_off::reserved1);
static_assert(offsetof(ks_volrec, vr_log_pos) == ks_vr_off::log_pos);
static_assert(offsetof(ks_volrec, vr_path) == ks_vr_off::path);
static_assert(offsetof(ks_volrec, vr_devno) == ks_vr_off::devno);
static_assert(offsetof(ks_volrec, vr_size) == ks_vr_off::vsize);
static_assert(offsetof(ks_volrec, vr_sb1_blk) == ks_vr_off::sb1_blk);
static_assert(offsetof(ks_volrec, vr_sb2_blk) == ks_vr_off::sb2_blk);
static_assert(offsetof(ks_volrec, vr_sb_len) == ks_vr_off::sb_len);
static_assert(offsetof(ks_volrec, vr_map1_blk) == ks_vr_off::map1_blk);
static_assert(offsetof(ks_volrec, vr_map2_blk) == ks_vr_off::map2_blk);
static_assert(offsetof(ks_volrec, vr_map_len) == ks_vr_off::map_len);
static_assert(offsetof(ks_volrec, vr_log_blk) == ks_vr_off::log_blk);
static_assert(offsetof(ks_volrec, vr_log_len) == ks_vr_off::log_len);
static_assert(offsetof(ks_volrec, vr_param) == ks_vr_off::param);

// ---- Accessors for the big-endian images -------------------------------------

inline std::uint32_t ks_sb_get(const unsigned char* sb, std::size_t off) {
    return kest::load_be32(sb + off);
}
inline void ks_sb_set(unsigned char* sb, std::size_t off, std::uint32_t value) {
    kest::store_be32(sb + off, value);
}

// Entry idx (0 to 3) of a super block's volume records; null for any other index.
inline const unsigned char* ks_sb_vol(const unsigned char* sb, std::uint32_t idx) {
    return idx < ks_sb_nvol ? sb + ks_sb_off::vol + std::size_t{idx} * ks_vr_off::size : nullptr;
}
inline unsigned char* ks_sb_vol(unsigned char* sb, std::uint32_t idx) {
    return idx < ks_sb_nvol ? sb + ks_sb_off::vol + std::size_t{idx} * ks_vr_off::size : nullptr;
}

inline std::uint32_t ks_vr_get(const unsigned char* rec, std::size_t off) {
    return kest::load_be32(rec + off);
}
inline void ks_vr_set(unsigned char* rec, std::size_t off, std::uint32_t value) {
    kest::store_be32(rec + off, value);
}

// A text field of an image as a string: the field's bytes up to its first NUL,
// at most width - 1 of them, copied into out (width bytes) and terminated.
inline void ks_get_text(const unsigned char* field, std::size_t width, char* out) {
    std::size_t n = 0;
    while (n + 1 < width && field[n] != 0) {
        out[n] = static_cast<char>(field[n]);
        ++n;
    }
    std::memset(out + n, 0, width - n);
}

// Stores text into a fixed field of width bytes, zero-filling the rest.
// Returns false and leaves the field unchanged when the text does not fit
// with its terminator.
inline bool ks_put_text(unsigned char* field, std::size_t width, const char* text) {
    std::size_t len = std::strlen(text);
    if (len >= width) return false;
    std::memcpy(field, text, len);
    std::memset(field + len, 0, width - len);
    return true;
}

// Converts a record image (big-endian) into the native structure and back.
// The native vr_path is always terminated.
inline void ks_volrec_load(const unsigned char* image, ks_volrec* rec) {
    std::memset(rec, 0, sizeof *rec);
    rec->vr_flags = ks_vr_get(image, ks_vr_off::flags);
    rec->vr_reserved0 = ks_vr_get(image, ks_vr_off::reserved0);
    rec->vr_log_pos = ks_vr_get(image, ks_vr_off::log_pos);
    ks_get_text(image + ks_vr_off::path, ks_text_bytes, rec->vr_path);
    rec->vr_devno = ks_vr_get(image, ks_vr_off::devno);
    rec->vr_size = ks_vr_get(image, ks_vr_off::vsize);
    rec->vr_reserved1 = ks_vr_get(image, ks_vr_off::reserved1);
    rec->vr_sb1_blk = ks_vr_get(image, ks_vr_off::sb1_blk);
    rec->vr_sb2_blk = ks_vr_get(image, ks_vr_off::sb2_blk);
    rec->vr_sb_len = ks_vr_get(image, ks_vr_off::sb_len);
    rec->vr_map1_blk = ks_vr_get(image, ks_vr_off::map1_blk);
    rec->vr_map2_blk = ks_vr_get(image, ks_vr_off::map2_blk);
    rec->vr_map_len = ks_vr_get(image, ks_vr_off::map_len);
    rec->vr_log_blk = ks_vr_get(image, ks_vr_off::log_blk);
    rec->vr_log_len = ks_vr_get(image, ks_vr_off::log_len);
    rec->vr_param = ks_vr_get(image, ks_vr_off::param);
}

inline void ks_volrec_store(const ks_volrec& rec, unsigned char* image) {
    std::memset(image, 0, ks_vr_off::size);
    ks_vr_set(image, ks_vr_off::flags, rec.vr_flags);
    ks_vr_set(image, ks_vr_off::reserved0, rec.vr_reserved0);
    ks_vr_set(image, ks_vr_off::log_pos, rec.vr_log_pos);
    // Bounded: a native path that lacks its terminator loses its last byte.
    std::size_t len = 0;
    while (len + 1 < ks_text_bytes && rec.vr_path[len] != 0) ++len;
    std::memcpy(image + ks_vr_off::path, rec.vr_path, len);
    ks_vr_set(image, ks_vr_off::devno, rec.vr_devno);
    ks_vr_set(image, ks_vr_off::vsize, rec.vr_size);
    ks_vr_set(image, ks_vr_off::reserved1, rec.vr_reserved1);
    ks_vr_set(image, ks_vr_off::sb1_blk, rec.vr_sb1_blk);
    ks_vr_set(image, ks_vr_off::sb2_blk, rec.vr_sb2_blk);
    ks_vr_set(image, ks_vr_off::sb_len, rec.vr_sb_len);
    ks_vr_set(image, ks_vr_off::map1_blk, rec.vr_map1_blk);
    ks_vr_set(image, ks_vr_off::map2_blk, rec.vr_map2_blk);
    ks_vr_set(image, ks_vr_off::map_len, rec.vr_map_len);
    ks_vr_set(image, ks_vr_off::log_blk, rec.vr_log_blk);
    ks_vr_set(image, ks_vr_off::log_len, rec.vr_log_len);
    ks_vr_set(image, ks_vr_off::param, rec.vr_param);
}

// A super block image is valid when it has the magic, version 256 and an own
// index below 4.
inline bool ks_sb_valid(const unsigned char* sb) {
    return ks_sb_get(sb, ks_sb_off::magic) == KS_SB_MAGIC &&
           ks_sb_get(sb, ks_sb_off::version) == KS_SB_VERSION &&
           ks_sb_get(sb, ks_sb_off::volidx) < ks_sb_nvol;
}

// The own record (entry sb_volidx) of a super block image, in native order.
// False, with rec zeroed, when the own index is 4 or more.
inline bool ks_sb_own(const unsigned char* sb, ks_volrec* rec) {
    const unsigned char* image = ks_sb_vol(sb, ks_sb_get(sb, ks_sb_off::volidx));
    if (image == nullptr) {
        std::memset(rec, 0, sizeof *rec);
        return false;
    }
    ks_volrec_load(image, rec);
    return true;
}
