// Reading the OLT and structural inodes from the initial inode-list extents.
#include "fslib/fileset_location.h"

#include <cerrno>
#include <cstring>

#include "fslib/device_io.h"
#include "fslib/fileset_header.h"
#include "fslib/inode_image.h"
#include "fslib/scratch_buffer.h"
#include "fslib/super_block.h"

namespace {

// Loads the OLT and copies structural inode images out of the initial extents it names.
// fs_read_olt checks the table before fs_olt_parse fills an fs_olt_info; that must come first,
// since both inode readers pick an extent from oi_iext and bound it by oi_niext. fs_read_sinode
// sizes an extent from the super block alone, while read_initial_inode goes by the version and,
// before version 3, by the fileset header.
int invalid() {
    errno = EINVAL;
    return -1;
}

}  // namespace

std::uint32_t fs_olt_checksum(const unsigned char* olt, std::uint32_t len) {
    std::uint32_t sum = 0;
    // The 64-bit offset keeps at + 4 from wrapping when len is near 2^32.
    for (std::uint64_t at = 12; at + 4 <= len; at += 4) sum += kest::load_be32(olt + at);
    return sum;
}

std::uint32_t fs_dev_checksum(const unsigned char* rec, std::uint32_t len) {
    if (len < 4) return 0;
    std::uint32_t sum = kest::load_be32(rec);
    // Starting at 8 leaves out the word at byte 4.
    for (std::uint64_t at = 8; at + 4 <= len; at += 4) sum += kest::load_be32(rec + at);
    return sum;
}

int fs_read_olt(fs_handle* fh, fs_olt_info* info) {
    const unsigned char* sb = fh->fh_sb;
    // The initial extent count comes from the inode size, bounded by it.
    if (!fsb_inode_geometry_ok(sb)) return invalid();
    // Widened before the shift, so a huge block count cannot wrap to a small length; the narrowing
    // below relies on the range check.
    const std::uint64_t bytes = std::uint64_t{fsb_oltlen(sb)} << fsb_blkshift(sb);
    if (bytes < olt_header_len || bytes > fs_olt_max_bytes) return invalid();
    const auto len = static_cast<std::uint32_t>(bytes);
    const fs_buffer olt = fs_alloc(len);
    if (olt == nullptr) return -1;
    if (fs_read_at(fh, fsb_oltblk(sb), olt.get(), len) != 0) return -1;
    if (kest::load_be32(olt.get()) != OLT_MAGIC ||
        kest::load_be32(olt.get() + 4) != olt_header_len ||
        kest::load_be32(olt.get() + 8) != fs_olt_checksum(olt.get(), len))
        return invalid();

    fs_olt_parse(sb, olt.get(), len, info);
    return 0;
}

fs_olt_records fs_olt_parse(const unsigned char* sb, const unsigned char* olt, std::uint32_t len,
                            fs_olt_info* info) {
    fs_olt_records seen;
    std::memset(info, 0, sizeof *info);
    const std::uint32_t inodesize = fsb_inodesize(sb);
    // 256-byte inodes give 2 extents, 1024-byte ones 32768 >> 13 = 4, and 65536-byte ones 256,
    // which just fills oi_iext.
    info->oi_niext = inodesize < 512 ? 2 : (inodesize * 32) >> 13;
    const std::uint32_t n = info->oi_niext;
    fs_olt_walk(olt, len, [&](std::size_t at, std::uint32_t type, std::uint32_t) {
        const unsigned char* rec = olt + at;
        // The end follows from the type, not the record's own length word: with n = 4, an extent
        // record at offset 56 ends at 56 + 8 + 16 = 80.
        const std::uint64_t end = at + 8 + 4 * std::uint64_t{type == olt_rec_iext ? n : 1};
        const bool known = type == olt_rec_fsethdr || type == olt_rec_usage || type == olt_rec_iext;
        // Unknown types are passed over before the cut check, so they never count as cut.
        if (!known) return true;
        if (end > len) {  // a record cut off by the end of the table
            seen.cut = true;
            seen.cut_at = at;
            seen.cut_type = type;
            return false;
        }
        if (type == olt_rec_fsethdr) {
            info->oi_fsethdr_ino = kest::load_be32(rec + 8);
            seen.fsethdr = true;
        }
        if (type == olt_rec_usage) {
            info->oi_usage_ino = kest::load_be32(rec + 8);
            seen.usage = true;
        }
        if (type == olt_rec_iext) {
            for (std::uint32_t e = 0; e < n; ++e)
                info->oi_iext[e] = kest::load_be32(rec + 8 + 4 * e);
            seen.iext = true;
        }
        return true;
    });
    return seen;
}

int fs_read_sinode(fs_handle* fh, const fs_olt_info& olt, std::uint32_t ino, unsigned char* dest) {
    const unsigned char* sb = fh->fh_sb;
    if (!fsb_inode_geometry_ok(sb)) return invalid();
    const std::uint64_t per_block = fsb_inoperblk(sb);
    const std::uint64_t per_extent = fsb_extblks(sb) * per_block;
    if (per_extent == 0) return invalid();
    const std::uint64_t e = ino / per_extent;
    if (e >= olt.oi_niext) return invalid();
    // The inode's block counts from the start of its own extent: the initial
    // extents need not be adjacent or in order.
    const std::uint64_t blk = olt.oi_iext[e] + (ino % per_extent) / per_block;
    const std::uint32_t size = fsb_blksize(sb);
    const fs_buffer block = fs_alloc(size);
    if (block == nullptr) return -1;
    if (fs_read_at(fh, blk, block.get(), size) != 0) return -1;
    std::memcpy(dest, block.get() + (ino % per_block) * fsb_inodesize(sb), ino_image_bytes);
    return 0;
}

bool read_initial_inode(fs_handle* fh, const fs_olt_info& olt, const unsigned char* hdr,
                        std::uint32_t ino, unsigned char* dest) {
    const unsigned char* sb = fh->fh_sb;
    const std::uint32_t size = fsb_blksize(sb);
    const std::uint64_t per_block = fsb_inoperblk(sb);
    // From version 3 on an extent is 8192 bytes of inodes. With blocks larger than that it holds
    // fewer inodes than a block, so the position below is worked out in bytes.
    const std::uint64_t per_extent =
        fsb_version(sb) >= 3 ? (per_block << 13) / size : per_block * fsh_iextblks(hdr);
    if (per_extent == 0) return false;
    const std::uint64_t e = ino / per_extent;
    if (e >= olt.oi_niext) return false;
    const std::uint64_t byte = (ino % per_extent) * fsb_inodesize(sb);
    const std::uint64_t extent_bytes = std::uint64_t{fsb_extblks(sb)} << fsb_blkshift(sb);
    // The extent length used above may exceed the super block's; this keeps the read inside the
    // real extent. Range failures here leave errno alone.
    if (byte + ino_image_bytes > extent_bytes) return false;
    const std::uint64_t first = byte / size;
    // With 1024-byte blocks, an image at byte 2560 has first = 2 and takes one block if it ends by
    // 3072, otherwise more.
    const std::uint64_t blocks = (byte + ino_image_bytes - 1) / size - first + 1;
    const auto len = static_cast<std::uint32_t>(blocks * size);
    const fs_buffer buf = fs_alloc(len);
    if (buf == nullptr || fs_read_at(fh, olt.oi_iext[e] + first, buf.get(), len) != 0) return false;
    std::memcpy(dest, buf.get() + byte % size, ino_image_bytes);
    return true;
}
