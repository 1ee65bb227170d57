// Checks of an inode and the walk of its block map.
#include "tools/zrfsck/zrfsck_inodes.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "fslib/block_map.h"
#include "fslib/device_io.h"
#include "fslib/inodes.h"
#include "fslib/offset_words.h"

namespace zrfsck {
namespace {

using namespace offset_words;

bool real_block(std::uint32_t blk) { return blk != 0 && !fs_blk_is_mark(blk); }

// What one inode's walk works with.
struct inode_walk {
    check_context& ctx;
    std::uint32_t fileset;
    std::uint32_t ino;
    int list;
    unsigned char image[ino_image_bytes];

    void find(finding_kind kind, std::optional<std::uint64_t> block, std::string text) {
        if (list == 1) text = "(second inode list) " + text;
        ctx.find_at(kind, fileset, ino, block, std::move(text));
    }
    claimant who(claimant::what kind, std::uint64_t file_block = 0) const {
        return {.kind = kind,
                .fileset = fileset,
                .inode = ino,
                .list = list,
                .first = file_block,
                .block_size = ctx.blksize};
    }
    // Claims a block of the map itself (an indirect block or a typed
    // indirect extent) of n blocks at blk, once it is possible.
    void claim_map_block(std::uint32_t blk, std::uint64_t n, const char* what) {
        if (fs_bad_extent(ctx.fh, blk, static_cast<std::int32_t>(std::min<std::uint64_t>(
                                           n, INT32_MAX))) != 0) {
            find(finding_kind::bad_extent, blk,
                 std::string(what) + " (device " + blocks_text(blk, n) +
                     ") is impossible for the file system");
            return;
        }
        if (!ctx.claim(blk, n, who(claimant::what::indirect)))
            find(finding_kind::outside_device, blk,
                 std::string(what) + " (device " + blocks_text(blk, n) +
                     ") lies outside the device (" + std::to_string(ctx.device_blocks()) +
                     " blocks)");
    }
};

// A range of file blocks whose direct extent is impossible: the map is
// refused there, and the walk goes on after it.
struct file_range {
    std::uint64_t first;
    std::uint64_t end;
};

// The blocks an indirect block of organisation 1 takes: its extent of
// fsb_extblks blocks, and at least the 8192 bytes read of it.
std::uint64_t indirect_blocks(const check_context& ctx) {
    const std::uint64_t read = (fs_indir_bytes + ctx.blksize - 1) >> ctx.shift;
    return std::max<std::uint64_t>(fsb_extblks(ctx.sb), read);
}

// Organisation 1: the direct extents that fs_bad_extent refuses, and the
// indirect blocks the map goes through (the single one, the double one and
// the single ones under it), claimed and checked. Returns the refused
// direct ranges; *bad_indirect is set when an indirect block is refused.
std::vector<file_range> check_extent_map(inode_walk& w, bool* bad_indirect) {
    check_context& ctx = w.ctx;
    std::vector<file_range> refused;
    const std::uint32_t count = std::min(fsb_directcnt(ctx.sb), ino_max_direct);
    std::uint64_t r = 0;
    bool ended = false;
    for (std::uint32_t k = 0; k < count && !ended; ++k) {
        const std::uint32_t a = ino_direct_addr(w.image, k);
        const std::uint32_t len = ino_direct_len(w.image, k);
        if (len == 0) {
            ended = true;
            continue;
        }
        if (fs_bad_extent(ctx.fh, a, static_cast<std::int32_t>(len)) != 0) {
            w.find(finding_kind::bad_extent, a,
                   "direct extent " + std::to_string(k) + " (device " + blocks_text(a, len) +
                       ") is impossible for the file system");
            refused.push_back({r, r + len});
        }
        r += len;
    }
    *bad_indirect = false;
    if (ended || ino_iextsize(w.image) == 0) return refused;
    const std::uint64_t n = indirect_blocks(ctx);
    const auto bad = [&](std::uint32_t a) {
        return fs_bad_extent(ctx.fh, a, static_cast<std::int32_t>(fsb_extblks(ctx.sb))) != 0;
    };
    const std::uint32_t single = ino_indir(w.image, 0);
    const std::uint32_t dbl = ino_indir(w.image, 1);
    if (real_block(single)) {
        if (bad(single)) *bad_indirect = true;
        w.claim_map_block(single, n, "the single indirect block");
    }
    if (!real_block(dbl)) return refused;
    if (bad(dbl)) {
        *bad_indirect = true;
        w.claim_map_block(dbl, n, "the double indirect block");
        return refused;
    }
    w.claim_map_block(dbl, n, "the double indirect block");
    if (std::uint64_t{dbl} + n > ctx.device_blocks() || !ctx.spend()) return refused;
    std::array<unsigned char, fs_indir_bytes> block{};
    if (fs_read_at(ctx.fh, dbl, block.data(), fs_indir_bytes) != 0) {
        w.find(finding_kind::read_error, dbl,
               "the double indirect block (device block " + std::to_string(dbl) +
                   ") cannot be read: " + std::strerror(errno != 0 ? errno : EIO));
        return refused;
    }
    for (std::size_t q = 0; q < fs_indir_bytes / 4; ++q) {
        const std::uint32_t a = kest::load_be32(block.data() + 4 * q);
        if (!real_block(a)) continue;
        if (bad(a)) *bad_indirect = true;
        w.claim_map_block(a, n, "a single indirect block under the double indirect one");
    }
    return refused;
}

// The typed indirect extents a mapping has gone through: the handle keeps
// the one last read at each depth, so each new one there is a new extent
// of the map.
struct typed_areas {
    struct kept {
        std::uint32_t blk = 0, dev = 0, len = 0;
    };
    kept seen[fs_typed_depths]{};

    void note(inode_walk& w) {
        for (int d = 0; d < fs_typed_depths; ++d) {
            const fs_typed_slot& slot = w.ctx.fh->fh_typed[d];
            kept& k = seen[d];
            if (slot.tc_len == 0) {
                k = kept{};
                continue;
            }
            if (slot.tc_blk == k.blk && slot.tc_dev == k.dev && slot.tc_len == k.len) continue;
            k = {slot.tc_blk, slot.tc_dev, slot.tc_len};
            // Only the file system's own device (index 0) is known here.
            if (slot.tc_dev == 0) w.claim_map_block(slot.tc_blk, slot.tc_len, "a typed indirect extent");
        }
    }
};

void walk_map(inode_walk& w) {
    check_context& ctx = w.ctx;
    fs_handle* fh = ctx.fh;
    // Every indirect block and typed area of this map is read afresh, so
    // that each one the map goes through is seen.
    for (fs_cache_slot& slot : fh->fh_cache) slot.fc_tag = fs_cache_empty;
    fs_typed_cache_empty(fh);

    const bool typed = ino_orgtype(w.image) == ino_org_typed;
    bool bad_indirect = false;
    std::vector<file_range> refused;
    if (!typed) refused = check_extent_map(w, &bad_indirect);
    typed_areas areas;

    for (std::uint64_t off = 0; off < fs_max_file_bytes;) {
        if (!ctx.spend()) return;
        fs_bmapres res{};
        std::uint32_t runoff[2] = {0, 0};
        errno = 0;
        const int rc = fs_bmap(fh, w.ino, w.fileset, w.image, high(off), low(off), runoff, &res);
        if (typed) areas.note(w);
        if (rc != 0) {
            const std::uint64_t fb = off >> ctx.shift;
            const auto in = std::find_if(refused.begin(), refused.end(), [&](const file_range& r) {
                return fb >= r.first && fb < r.end;
            });
            if (in != refused.end()) {
                off = in->end << ctx.shift;
                continue;
            }
            if (rc == 22 && bad_indirect) return;
            w.find(finding_kind::bad_map, std::nullopt,
                   "the block map cannot be walked at byte offset " + std::to_string(off) + ": " +
                       (rc == 22 ? "an indirect block is impossible or cannot be read"
                                 : typed ? "a typed descriptor is malformed or names an "
                                           "impossible extent"
                                         : "the extents are malformed"));
            return;
        }
        const std::uint32_t blk = res.br_blk;
        if (real_block(blk)) {
            if (!ctx.second_walk) ++ctx.counts.extents;
            const std::uint64_t n = res.br_len;
            const std::string where = "the extent at byte offset " + std::to_string(res.br_off) +
                                      " (device " + blocks_text(blk, n) + ")";
            if (fs_bad_extent(fh, blk, static_cast<std::int32_t>(std::min<std::uint64_t>(
                                           n, INT32_MAX))) != 0) {
                w.find(finding_kind::bad_extent, blk, where + " is impossible for the file system");
            } else if (res.br_dev == 0 &&
                       !ctx.claim(blk, n, w.who(claimant::what::data, res.br_off >> ctx.shift))) {
                w.find(finding_kind::outside_device, blk,
                       where + " lies outside the device (" + std::to_string(ctx.device_blocks()) +
                           " blocks)");
            }
        }
        const std::uint64_t next = res.br_off + (res.br_len << ctx.shift);
        if (next <= off) return;
        off = next;
    }
}

}  // namespace

void check_inode(check_context& ctx, std::uint32_t fileset, std::uint32_t ino, int list,
                 const unsigned char* ip) {
    if (ino_mode(ip) == 0) return;
    if (!ctx.second_walk) ++ctx.counts.inodes;
    inode_walk w{ctx, fileset, ino, list, {}};
    std::memcpy(w.image, ip, ino_image_bytes);

    const std::uint32_t blocks = ino_blocks(ip);
    const std::uint32_t limit = fsb_blklimit(ctx.sb);
    if (blocks > limit) {
        w.find(finding_kind::inode_blocks, std::nullopt,
               "ino_blocks " + std::to_string(blocks) + " exceeds fsb_blklimit " +
                   std::to_string(limit));
        // Whatever else zr_ino_validate would say of it is told apart.
        kest::store_be32(w.image + ino_off::blocks, limit);
    }
    if (zr_ino_validate(w.image, ctx.sb) != 0) {
        w.find(finding_kind::inode_invalid, std::nullopt,
               "zr_ino_validate refuses it (mode " + hex(ino_mode(ip)) + ", organisation " +
                   std::to_string(ino_orgtype(ip)) + ", ino_size " + std::to_string(ino_size(ip)) +
                   ", ino_blocks " + std::to_string(blocks) + "); its map is not walked");
        return;
    }
    const unsigned org = ino_orgtype(ip);
    if (org == ino_org_extents || org == ino_org_typed) walk_map(w);
}

}  // namespace zrfsck
