// Telling whether an inode image is well formed.
#include "fslib/inode_image.h"

#include <cerrno>

#include "fslib/super_block.h"

namespace {

bool accepted_type(std::uint32_t type) {
    switch (type) {
        case 0x1000:
        case 0x2000:
        case 0x4000:
        case 0x5000:
        case 0x6000:
        case 0x8000:
        case 0xA000:
        case 0xC000:
            return true;
        default:
            break;
    }
    // The type keeps bits 12 to 15 beside the top byte, so the low bits must be zero as well:
    // 0x10008000 lies in the range but is refused.
    if (type >= 0x10000000 && type <= 0x17000000) return (type & 0x00FFFFFF) == 0;
    return type >= 0x20000000 && type <= 0xA0000000 && (type & 0x0FFFFFFF) == 0;
}

// The extent check of an inode's extents.
bool extent_ok(const unsigned char* sb, std::uint32_t addr, std::uint32_t len) {
    std::uint32_t limit = 0xFFFFFEFF;
    // Below version 5 a block must also start within 0x7FFFFFFF sectors of 512 bytes: for 1 KiB
    // blocks the shift is 10 - 9 and the limit 0x3FFFFFFF. The geometry is checked first because
    // the shift count depends on it.
    if (fsb_version(sb) < 5) {
        if (!fsb_geometry_ok(sb)) return false;
        limit = 0x7FFFFFFFu >> (fsb_blkshift(sb) - 9);
    }
    // A mark stands for no block, so counting from 0 leaves only the length to fit the file
    // system.
    if (addr > limit) {
        if (!fs_blk_is_mark(addr)) return false;
        addr = 0;
    }
    // The signed test refuses 0 and lengths from 0x80000000 up; the 64-bit sum cannot wrap.
    return static_cast<std::int32_t>(len) > 0 && std::uint64_t{addr} + len <= fsb_nblocks(sb);
}

}  // namespace

int zr_ino_validate(const unsigned char* ip, const unsigned char* sb) {
    constexpr int bad = EINVAL;
    if (ip == nullptr || sb == nullptr) return bad;
    const std::uint64_t size = ino_size(ip);
    if (size >= (std::uint64_t{1} << 41) || !accepted_type(ino_type(ip))) return bad;
    const unsigned org = ino_orgtype(ip);
    const std::uint32_t blocks = ino_blocks(ip);
    if (org > ino_org_typed || blocks > fsb_blklimit(sb)) return bad;
    switch (org) {
        case ino_org_none:
            return blocks == 0 ? 0 : bad;
        case ino_org_immed:
            return size <= fsb_immedbytes(sb) && size <= ino_org_bytes && blocks == 0 ? 0 : bad;
        case ino_org_typed:
            return fsb_version(sb) >= 3 ? 0 : bad;
        default:
            break;
    }
    const std::uint32_t count = fsb_directcnt(sb);
    if (count > ino_max_direct) return bad;
    bool ended = false;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t addr = ino_direct_addr(ip, k);
        const std::uint32_t len = ino_direct_len(ip, k);
        // An empty pair ends the list; a later pair that is not empty makes the image bad even if
        // extent_ok would pass it.
        if (addr == 0 && len == 0) {
            ended = true;
            continue;
        }
        if (!extent_ok(sb, addr, len) || ended) return bad;
    }
    if (ended && ino_iextsize(ip) != 0) return bad;
    const std::uint32_t ext = fsb_extblks(sb);
    // An indirect address of 0 still goes through extent_ok, so ext must be positive and fit the
    // file system even for an inode without indirect blocks.
    return extent_ok(sb, ino_indir(ip, 0), ext) && extent_ok(sb, ino_indir(ip, 1), ext) ? 0 : bad;
}
