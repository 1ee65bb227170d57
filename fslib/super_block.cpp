// Super block checksums, geometry checks and the super block check.
#include "fslib/super_block.h"

#include "fslib/fs_handle.h"
#include "runtime/messages.h"

namespace {

// The sum wraps modulo 2^32, and p needs no alignment because load_be32 assembles each word from
// single bytes.
std::uint32_t sum_words(const unsigned char* p, std::size_t words) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < words; ++i) sum += kest::load_be32(p + 4 * i);
    return sum;
}

}  // namespace

// Each range ends just before its stored checksum, so no sum includes itself: 47 words end at
// 0x0BC, 0x170 plus 28 bytes is 0x18C, and 0x190 plus 12 is 0x19C.
std::uint32_t fsb_sum1(const unsigned char* sb) { return sum_words(sb, 47); }
std::uint32_t fsb_sum2(const unsigned char* sb) { return sum_words(sb + 0x170, 7); }
std::uint32_t fsb_sum3(const unsigned char* sb) { return sum_words(sb + 0x190, 3); }

bool fsb_geometry_ok(const unsigned char* sb) {
    const std::uint32_t size = fsb_blksize(sb);
    const std::uint32_t shift = fsb_blkshift(sb);
    // This must precede the shift below, since shifting a 32-bit value by 32 or more is undefined.
    if (shift < 9 || shift > 16) return false;
    return size == (std::uint32_t{1} << shift) && fsb_blkoffmask(sb) == size - 1 &&
           fsb_blkmask(sb) == ~(size - 1);
}

bool fsb_inode_geometry_ok(const unsigned char* sb) {
    if (!fsb_geometry_ok(sb)) return false;
    // Widened to 64 bits so the product cannot wrap: 0x01000000 inodes of 256 bytes would give 0
    // in 32 bits and seem to fit.
    const std::uint64_t per_block = fsb_inoperblk(sb);
    const std::uint64_t size = fsb_inodesize(sb);
    return per_block >= 1 && size >= 184 && per_block * size <= fsb_blksize(sb);
}

const char* fs_cksblock(const unsigned char* sb, std::uint32_t checks) {
    if ((checks & (FSO_MAGIC | FSO_VERSION | FSO_FULL)) == 0) return nullptr;
    // Zero stands in for the magic of a null image, which avoids loading through the pointer.
    const std::uint32_t magic = sb != nullptr ? fsb_magic(sb) : 0;
    if (magic != FS_MAGIC && magic != FS_SNAPMAGIC)
        return fs_err_fmt(fs_errbuf, ":0012:%snot a valid zrfs file system\n", zr_msg_prefix);
    const std::uint32_t version = fsb_version(sb);
    // FSO_MAGIC alone skips this test, so a version 6 image passes with it.
    if ((checks & (FSO_VERSION | FSO_FULL)) != 0 && (version == 0 || version > fsb_max_version))
        return fs_err_fmt(fs_errbuf, ":0013:%sunrecognized zrfs version number\n", zr_msg_prefix);
    if ((checks & FSO_FULL) != 0) {
        const bool ok = fsb_checksum(sb) == fsb_sum1(sb) &&
                        (version < 2 || fsb_checksum2(sb) == fsb_sum2(sb)) &&
                        (version < 3 || fsb_checksum3(sb) == fsb_sum3(sb));
        if (!ok)
            return fs_err_fmt(fs_errbuf, ":0014:%sinvalid zrfs super-block checksum\n",
                              zr_msg_prefix);
    }
    return nullptr;
}
