// The object location table (OLT) at fsb_oltblk, which names the fileset
// header file, the fileset usage file and the initial inode-list extents, and
// the reading of structural inodes from those extents.
//
// The OLT is a sequence of records, each a type word and a length word; the
// next record starts at the length raised to a multiple of 8 (0 counts as 8).
#pragma once

#include <cstddef>
#include <cstdint>

#include "fslib/fs_handle.h"
#include "host/big_endian.h"

// Record types.
inline constexpr std::uint32_t OLT_MAGIC = 0xA504FCF5;  // the header; the first record
inline constexpr std::uint32_t olt_rec_fsethdr = 2;     // word 2: the fileset header file's inode
inline constexpr std::uint32_t olt_rec_usage = 3;       // word 2: the usage file's inode
inline constexpr std::uint32_t olt_rec_iext = 4;        // words 2 ...: the initial extents
inline constexpr std::uint32_t olt_rec_log = 6;         // word 4: the log inode
// Header: word 1 is its length, word 2 the OLT checksum; word 9 bounds the
// records the log inode is looked for in (in blocks).
inline constexpr std::uint32_t olt_header_len = 56;
inline constexpr std::size_t olt_log_extent_word = 9;

// The largest OLT read: larger tables are refused as damaged.
inline constexpr std::uint64_t fs_olt_max_bytes = std::uint64_t{1} << 20;
// The largest count of initial extents: inodes of at most 65536 bytes.
inline constexpr std::uint32_t fs_max_iext = 256;

// The OLT checksum: the wrapping sum of the whole words from byte 12 to len.
std::uint32_t fs_olt_checksum(const unsigned char* olt, std::uint32_t len);
// A device record's checksum: word 0 plus the whole words from byte 8 to len.
std::uint32_t fs_dev_checksum(const unsigned char* rec, std::uint32_t len);

// Calls visit(offset, type, length) for each record, in order, whose type and
// length words lie within the first limit bytes of olt; stops when visit
// answers false. A record's length always advances the walk.
template <class Visit>
void fs_olt_walk(const unsigned char* olt, std::uint64_t limit, Visit&& visit) {
    std::uint64_t at = 0;
    while (at + 8 <= limit) {
        const std::uint32_t type = kest::load_be32(olt + at);
        const std::uint32_t len = kest::load_be32(olt + at + 4);
        if (!visit(static_cast<std::size_t>(at), type, len)) return;
        at += len == 0 ? 8 : (std::uint64_t{len} + 7) & ~std::uint64_t{7};
    }
}

// What the OLT names.
struct fs_olt_info {
    std::uint32_t oi_fsethdr_ino;
    std::uint32_t oi_usage_ino;
    std::uint32_t oi_niext;  // initial extents: 2, or fsb_inodesize * 32 >> 13
    std::uint32_t oi_iext[fs_max_iext];
};

// What the records of an OLT held, as fs_olt_parse took them: whether a
// record of each kind was seen, and the record cut off by the table's end
// that stopped the walk, if one did.
struct fs_olt_records {
    bool fsethdr = false;
    bool usage = false;
    bool iext = false;
    bool cut = false;
    std::size_t cut_at = 0;       // the cut record's offset in the table
    std::uint32_t cut_type = 0;   // and its type
};

// Fills info from the records of the table olt (len bytes; its header is not
// looked at) with the last record of each kind, the initial extent count from
// the super block sb's inode size, whose geometry holds.
fs_olt_records fs_olt_parse(const unsigned char* sb, const unsigned char* olt, std::uint32_t len,
                            fs_olt_info* info);

// Reads the OLT, checks its header and checksum and fills info with the last
// record of each kind (fs_olt_parse). 0, or -1 (errno EINVAL for a damaged table or a super
// block whose inode geometry does not hold).
int fs_read_olt(fs_handle* fh, fs_olt_info* info);

// Reads the first ino_image_bytes of structural inode ino from the initial
// extents into dest. 0, or -1.
int fs_read_sinode(fs_handle* fh, const fs_olt_info& olt, std::uint32_t ino, unsigned char* dest);

// Reads inode ino of an inode list that lies in the initial extents (the
// structural fileset's, whose header hdr is) into dest (ino_image_bytes),
// reading only the blocks that hold it. The super block's inode geometry
// holds (fsb_inode_geometry_ok). false when the inode lies outside the
// extents or cannot be read; prints nothing.
bool read_initial_inode(fs_handle* fh, const fs_olt_info& olt, const unsigned char* hdr,
                        std::uint32_t ino, unsigned char* dest);
