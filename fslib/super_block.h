// The zrfs super block: the accessors of the fields the library reads (their
// byte offsets are in host/zrfs_interface.h, big-endian words), the geometry checks
// that every user of a field runs before it divides or shifts by it, and the
// super block check.
//
// A super block that passes fs_cksblock may still hold any geometry: the
// checks below are made where a field is used, so a hostile image cannot make
// a routine divide by zero, shift too far or copy outside a block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/big_endian.h"
#include "host/zrfs_interface.h"

// The super block is read as this many bytes at zrfs_sb_offset.
inline constexpr std::uint32_t fs_sb_read_bytes = 8192;


// The newest layout version the library knows.
inline constexpr std::uint32_t fsb_max_version = 5;

inline std::uint32_t fsb_word(const unsigned char* sb, std::size_t off) {
    return kest::load_be32(sb + off);
}
inline std::uint32_t fsb_magic(const unsigned char* sb) { return fsb_word(sb, fsb_off::magic); }
inline std::uint32_t fsb_version(const unsigned char* sb) { return fsb_word(sb, fsb_off::version); }
inline std::uint32_t fsb_blksize(const unsigned char* sb) { return fsb_word(sb, fsb_off::blksize); }
inline std::uint32_t fsb_nblocks(const unsigned char* sb) { return fsb_word(sb, fsb_off::nblocks); }
inline std::uint32_t fsb_blklimit(const unsigned char* sb) {
    return fsb_word(sb, fsb_off::blklimit);
}
inline std::uint32_t fsb_ninodes(const unsigned char* sb) { return fsb_word(sb, fsb_off::ninodes); }
inline std::uint32_t fsb_immedbytes(const unsigned char* sb) {
    return fsb_word(sb, fsb_off::immedbytes);
}
inline std::uint32_t fsb_directcnt(const unsigned char* sb) {
    return fsb_word(sb, fsb_off::directcnt);
}
inline std::uint32_t fsb_unit0(const unsigned char* sb) { return fsb_word(sb, fsb_off::unit0); }
inline std::uint32_t fsb_unitdata(const unsigned char* sb) {
    return fsb_word(sb, fsb_off::unitdata);
}
inline std::uint32_t fsb_v1_ilist0(const unsigned char* sb) {
    return fsb_word(sb, fsb_off::v1_ilist0);
}
inline std::uint32_t fsb_unitlen(const unsigned char* sb) { return fsb_word(sb, fsb_off::unitlen); }
inline std::uint32_t fsb_v1_unitiblks(const unsigned char* sb) {
    return fsb_word(sb, fsb_off::v1_unitiblks);
}
inline std::uint32_t fsb_unitdblks(const unsigned char* sb) {
    return fsb_word(sb, fsb_off::unitdblks);
}
inline std::uint32_t fsb_inoperblk(const unsigned char* sb) {
    return fsb_word(sb, fsb_off::inoperblk);
}
inline std::uint32_t fsb_v1_unitinos(const unsigned char* sb) {
    return fsb_word(sb, fsb_off::v1_unitinos);
}
inline std::uint32_t fsb_extblks(const unsigned char* sb) { return fsb_word(sb, fsb_off::extblks); }
inline std::uint32_t fsb_blkshift(const unsigned char* sb) {
    return fsb_word(sb, fsb_off::blkshift);
}
inline std::uint32_t fsb_blkmask(const unsigned char* sb) { return fsb_word(sb, fsb_off::blkmask); }
inline std::uint32_t fsb_blkoffmask(const unsigned char* sb) {
    return fsb_word(sb, fsb_off::blkoffmask);
}
inline std::uint32_t fsb_checksum(const unsigned char* sb) {
    return fsb_word(sb, fsb_off::checksum);
}
inline std::uint32_t fsb_oltblk(const unsigned char* sb) { return fsb_word(sb, fsb_off::oltblk); }
inline std::uint32_t fsb_oltlen(const unsigned char* sb) { return fsb_word(sb, fsb_off::oltlen); }
inline std::uint32_t fsb_inodesize(const unsigned char* sb) {
    return fsb_word(sb, fsb_off::inodesize);
}
inline std::uint32_t fsb_checksum2(const unsigned char* sb) {
    return fsb_word(sb, fsb_off::checksum2);
}
inline std::uint32_t fsb_checksum3(const unsigned char* sb) {
    return fsb_word(sb, fsb_off::checksum3);
}
inline const unsigned char* fsb_fname(const unsigned char* sb) { return sb + fsb_off::fname; }
inline const unsigned char* fsb_fpack(const unsigned char* sb) { return sb + fsb_off::fpack; }

// The three checksums as the super block's words give them (32-bit sums that
// wrap): over the 47 words from 0x000, the 7 from 0x170, the 3 from 0x190.
std::uint32_t fsb_sum1(const unsigned char* sb);
std::uint32_t fsb_sum2(const unsigned char* sb);
std::uint32_t fsb_sum3(const unsigned char* sb);

// The block geometry holds together: fsb_blksize a power of two from 512 to
// 65536, fsb_blkshift its logarithm, fsb_blkmask and fsb_blkoffmask its masks.
// Whatever divides, shifts or masks by the block size checks this first.
bool fsb_geometry_ok(const unsigned char* sb);

// An inode copied out of an inode-list block lies inside it: the block
// geometry holds, fsb_inoperblk is at least 1, and fsb_inoperblk inodes of
// fsb_inodesize bytes (at least an inode image) fit one block.
bool fsb_inode_geometry_ok(const unsigned char* sb);

// Checks a super block image of at least fs_sb_keep bytes: with any of the
// bits FSO_MAGIC, FSO_VERSION, FSO_FULL the magic (either), with FSO_VERSION
// or FSO_FULL also the version, with FSO_FULL also the checksums its version
// has. Null when it passes, else the message text (already reported).
const char* fs_cksblock(const unsigned char* sb, std::uint32_t checks);
