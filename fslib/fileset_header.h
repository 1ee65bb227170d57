// The fileset header (one per block of the structural fileset header file, as
// on disk, big-endian): its fields, its checksums, and the images an open
// fileset keeps.
//
// Version 2 and later keep their metadata in a structural fileset (index 1)
// and user filesets (999 and above, 999 the default).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/big_endian.h"

// Bytes of a fileset header kept in a fileset handle.
inline constexpr std::size_t fsh_bytes = 512;

namespace fsh_off {
inline constexpr std::size_t format = 0x00;  // 1 to 4; 0: no header in this block
inline constexpr std::size_t index = 0x04;
inline constexpr std::size_t ninodes = 0x14;
inline constexpr std::size_t iextblks =
    0x1C;  // blocks per inode-list extent (version 2 and earlier)
inline constexpr std::size_t flags = 0x20;
inline constexpr std::size_t ilistino = 0x30;
inline constexpr std::size_t checksum13 = 0x5C;  // formats 1 and 3
inline constexpr std::size_t checksum24 = 0x64;  // formats 2 and 4
inline constexpr std::size_t ilist2ino = 0x68;   // version 3 and later; 0 for none
inline constexpr std::size_t ninodes2 = 0x78;
inline constexpr std::size_t usepos = 0x80;    // version 3 and later
inline constexpr std::size_t name = 0xB8;      // NUL-terminated
inline constexpr std::size_t nextidx = 0x138;  // fileset of this one's overlay data
}  // namespace fsh_off

// The name field ends where fsh_nextidx begins.
inline constexpr std::size_t fsh_name_bytes = fsh_off::nextidx - fsh_off::name;
// fsh_flags bit: the fileset to open when no name is asked for.
inline constexpr std::uint32_t fsh_flag_default = 0x10;
inline constexpr std::uint32_t fset_structural = 1;
inline constexpr std::uint32_t fset_default = 999;

inline std::uint32_t fsh_word(const unsigned char* h, std::size_t off) {
    return kest::load_be32(h + off);
}
inline std::uint32_t fsh_format(const unsigned char* h) { return fsh_word(h, fsh_off::format); }
inline std::uint32_t fsh_index(const unsigned char* h) { return fsh_word(h, fsh_off::index); }
inline std::uint32_t fsh_ninodes(const unsigned char* h) { return fsh_word(h, fsh_off::ninodes); }
inline std::uint32_t fsh_iextblks(const unsigned char* h) { return fsh_word(h, fsh_off::iextblks); }
inline std::uint32_t fsh_flags(const unsigned char* h) { return fsh_word(h, fsh_off::flags); }
inline std::uint32_t fsh_ilistino(const unsigned char* h) { return fsh_word(h, fsh_off::ilistino); }
inline std::uint32_t fsh_ilist2ino(const unsigned char* h) {
    return fsh_word(h, fsh_off::ilist2ino);
}
inline std::uint32_t fsh_ninodes2(const unsigned char* h) { return fsh_word(h, fsh_off::ninodes2); }
inline std::uint32_t fsh_usepos(const unsigned char* h) { return fsh_word(h, fsh_off::usepos); }
inline const unsigned char* fsh_name(const unsigned char* h) { return h + fsh_off::name; }
inline std::uint32_t fsh_nextidx(const unsigned char* h) { return fsh_word(h, fsh_off::nextidx); }

// Bytes of a usage entry kept in a fileset handle; on disk an entry is 64
// bytes on version 3 and later, 16 before (word 0 the fileset index, word 1 a
// usage count).
inline constexpr std::size_t fset_usage_bytes = 64;

// An open fileset, 944 bytes: its header, its inode-list inode, its second
// inode-list inode (zero when there is none) and its usage entry.
struct fset_handle {
    unsigned char fst_header[fsh_bytes];
    unsigned char fst_ilist[184];
    unsigned char fst_ilist2[184];
    unsigned char fst_usage[fset_usage_bytes];
};
static_assert(sizeof(fset_handle) == 944);

// The header checksum over len bytes: the sum of every whole word but the
// checksum word itself, which lies at 0x5C for formats 1 and 3 and at 0x64 for
// formats 2 and 4. A header of another format, or too short to hold its
// checksum word, has none: fset_checksum_ok answers 0 for it, the other two
// sum every word and store nothing.
int fset_checksum_ok(const unsigned char* hdr, std::uint32_t len);
std::uint32_t fset_setchecksum(unsigned char* hdr, std::uint32_t len);
std::uint32_t fset_getchecksum(const unsigned char* hdr, std::uint32_t len);
