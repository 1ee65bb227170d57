// On-disk inodes: the fields of an inode image (its first 184 bytes, as on
// disk, big-endian), the marks an extent's device block may hold instead of a
// block, and telling whether an image is well formed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/big_endian.h"

inline constexpr std::size_t ino_image_bytes = 184;

namespace ino_off {
inline constexpr std::size_t mode = 0x00;
inline constexpr std::size_t size = 0x10;     // 64 bits
inline constexpr std::size_t orgtype = 0x31;  // one byte
inline constexpr std::size_t blocks = 0x40;
inline constexpr std::size_t org = 0x50;       // 96 bytes, by ino_orgtype
inline constexpr std::size_t iextsize = 0x54;  // organisation 1
inline constexpr std::size_t indir = 0x58;     // organisation 1: single, then double
inline constexpr std::size_t direct = 0x60;    // organisation 1: (address, length) pairs
}  // namespace ino_off

inline constexpr std::size_t ino_org_bytes = 96;
// Direct extents that fit the organisation area behind the indirect words.
inline constexpr std::uint32_t ino_max_direct =
    (ino_org_bytes - (ino_off::direct - ino_off::org)) / 8;
static_assert(ino_max_direct == 10);

// ino_orgtype values.
inline constexpr unsigned ino_org_none = 0;
inline constexpr unsigned ino_org_extents = 1;  // direct and indirect extents
inline constexpr unsigned ino_org_immed = 2;    // the data itself in the organisation area
inline constexpr unsigned ino_org_typed = 3;    // typed extent descriptors

// Types (ino_type) of the structural files.
inline constexpr std::uint32_t ino_type_mask = 0xFF00F000;
inline constexpr std::uint32_t ino_type_fsethdr = 0x10000000;  // fileset header file
inline constexpr std::uint32_t ino_type_ilist = 0x20000000;    // inode-list file
inline constexpr std::uint32_t ino_type_usage = 0x40000000;    // fileset usage file

// Device block marks that count as no block: an overlay extent whose data
// lies in another fileset, and a further reserved mark.
inline constexpr std::uint32_t fs_blk_overlay = 0xFFFFFFFE;
inline constexpr std::uint32_t fs_blk_reserved = 0xFFFFFFFD;
inline bool fs_blk_is_mark(std::uint32_t blk) {
    return blk == fs_blk_overlay || blk == fs_blk_reserved;
}

inline std::uint32_t ino_mode(const unsigned char* ip) {
    return kest::load_be32(ip + ino_off::mode);
}
inline std::uint32_t ino_type(const unsigned char* ip) { return ino_mode(ip) & ino_type_mask; }
inline std::uint64_t ino_size(const unsigned char* ip) {
    return kest::load_be64(ip + ino_off::size);
}
inline unsigned ino_orgtype(const unsigned char* ip) { return ip[ino_off::orgtype]; }
inline std::uint32_t ino_blocks(const unsigned char* ip) {
    return kest::load_be32(ip + ino_off::blocks);
}
inline const unsigned char* ino_org(const unsigned char* ip) { return ip + ino_off::org; }
inline std::uint32_t ino_iextsize(const unsigned char* ip) {
    return kest::load_be32(ip + ino_off::iextsize);
}
// level 0: the single indirect block, 1: the double indirect block.
inline std::uint32_t ino_indir(const unsigned char* ip, int level) {
    return kest::load_be32(ip + ino_off::indir + 4 * level);
}
// k below ino_max_direct.
inline std::uint32_t ino_direct_addr(const unsigned char* ip, std::uint32_t k) {
    return kest::load_be32(ip + ino_off::direct + 8 * k);
}
inline std::uint32_t ino_direct_len(const unsigned char* ip, std::uint32_t k) {
    return kest::load_be32(ip + ino_off::direct + 8 * k + 4);
}

// 0 when the inode image is well formed for the super block, 22 (EINVAL)
// otherwise.
int zr_ino_validate(const unsigned char* ip, const unsigned char* sb);
