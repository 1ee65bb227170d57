// Reading inode lists.
#include "tools/zrfsck/zrfsck_inode_lists.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "fslib/block_map.h"
#include "fslib/device_io.h"
#include "fslib/filesets.h"
#include "fslib/inodes.h"
#include "fslib/offset_words.h"
#include "tools/zrfsck/zrfsck_inodes.h"

namespace zrfsck {
namespace {

using namespace offset_words;

// Reads the n list blocks at device block dev, whose first holds inode
// first_ino, a piece at a time, and checks the inodes below bound in them.
// A piece that cannot be read is reported and passed over.
void read_list_blocks(check_context& ctx, std::uint32_t fileset, int list, std::uint64_t dev,
                      std::uint64_t n, std::uint64_t first_ino, std::uint64_t bound,
                      std::uint64_t per_unit, std::vector<unsigned char>& piece) {
    const std::uint64_t per_block = fsb_inoperblk(ctx.sb);
    const std::uint32_t inodesize = fsb_inodesize(ctx.sb);
    // A block larger than read_piece_bytes would shift down to zero blocks, and the loop would
    // then never advance, so a piece is at least one block. piece_buffer sizes its buffer by the
    // same rule, so a piece fits in it.
    const std::uint64_t piece_blocks = std::max<std::uint64_t>(1, read_piece_bytes >> ctx.shift);
    for (std::uint64_t done = 0; done < n;) {
        const std::uint64_t m = std::min(piece_blocks, n - done);
        // The blocks are charged before they are read; a refused charge ends the reading with the
        // rest of the run unchecked.
        if (!ctx.spend(m)) return;
        const std::uint64_t at = dev + done;
        if (fs_read_at(ctx.fh, at, piece.data(), static_cast<std::uint32_t>(m << ctx.shift)) != 0) {
            ctx.find_at(finding_kind::read_error, fileset, std::nullopt, at,
                        std::string(list == 1 ? "second " : "") + "inode list: device " +
                            blocks_text(at, m) + " cannot be read: " + std::strerror(errno));
            // Counting the unread blocks as done keeps the inode numbers of the later pieces
            // right, since slot is derived from done.
            done += m;
            continue;
        }
        for (std::uint64_t b = 0; b < m; ++b) {
            for (std::uint64_t k = 0; k < per_block; ++k) {
                const std::uint64_t slot = (done + b) * per_block + k;
                const std::uint64_t ino = first_ino + slot;
                // Slots and inode numbers only rise, so the first one out of range ends the whole
                // run, not just this block. With 1000 inodes per unit and 32 per block, a unit's
                // list takes 32 blocks or 1024 slots; the last 24 are cut off here, as their
                // numbers would be those of the next unit's inodes.
                if (slot >= per_unit || ino >= bound) return;
                check_inode(ctx, fileset, static_cast<std::uint32_t>(ino), list,
                            piece.data() + (b << ctx.shift) + k * inodesize);
            }
        }
        done += m;
    }
}

std::vector<unsigned char> piece_buffer(const check_context& ctx) {
    return std::vector<unsigned char>(std::max<std::uint32_t>(read_piece_bytes, ctx.blksize));
}

}  // namespace

void walk_inode_list(check_context& ctx, std::uint32_t fileset, int list, std::uint32_t list_ino,
                     const unsigned char* list_inode, std::uint32_t bound) {
    const std::uint64_t per_block = fsb_inoperblk(ctx.sb);
    // Rounded up so that a partly used last block is read too: 100 inodes at 32 per block need 4
    // blocks. The sum is widened to 64 bits so that a bound near the 32-bit limit cannot wrap.
    const std::uint64_t need = (std::uint64_t{bound} + per_block - 1) / per_block;
    const char* which = list == 1 ? "second inode list" : "inode list";
    std::vector<unsigned char> piece = piece_buffer(ctx);
    // The list inode's map is walked here with the inode images it reads
    // checked in between, so the run mapped is kept, not the handle's caches.
    unsigned char image[ino_image_bytes];
    std::memcpy(image, list_inode, ino_image_bytes);
    for (std::uint64_t fb = 0; fb < need;) {
        if (!ctx.spend()) return;
        const std::uint64_t off = fb << ctx.shift;
        fs_bmapres res{};
        std::uint32_t runoff[2] = {0, 0};
        if (fs_bmap(ctx.fh, list_ino, fileset, image, high(off), low(off), runoff, &res) != 0) {
            ctx.find_at(finding_kind::bad_map, fileset, std::nullopt, std::nullopt,
                        std::string(which) + " (inode " + std::to_string(list_ino) +
                            " of fileset 1) cannot be mapped at its block " + std::to_string(fb) +
                            "; its inodes from " + std::to_string(fb * per_block) +
                            " on are not checked");
            return;
        }
        // The run returned may begin before fb, and br_off is in bytes while br_len is in blocks.
        // For a run of 16 blocks from block 8, with fb 10 and need 20, run_end is 20, n is 10 and
        // the device address moves on by 2.
        const std::uint64_t run_first = res.br_off >> ctx.shift;
        const std::uint64_t run_end = std::min(run_first + res.br_len, need);
        const std::uint64_t n = run_end - fb;
        if (fs_blk_is_mark(res.br_blk)) {
            ctx.find_at(finding_kind::bad_map, fileset, std::nullopt, std::nullopt,
                        std::string(which) + ": its blocks " + std::to_string(fb) + " to " +
                            std::to_string(run_end - 1) + " are marked " + hex(res.br_blk) +
                            ", not on the device; their inodes are not checked");
        } else if (res.br_blk != 0) {
            // What lies past the device's end the list inode's own check
            // reports (it is an inode of the structural fileset).
            const std::uint64_t dev = res.br_blk + (fb - run_first);
            // The comparison comes first because the unsigned subtraction would wrap for a dev
            // past the end. On a device of 1000 blocks, a run of 16 at 990 is cut to 10.
            const std::uint64_t on =
                dev >= ctx.device_blocks() ? 0 : std::min(n, ctx.device_blocks() - dev);
            // A list file numbers its inodes without a break across blocks, so the per-unit limit
            // is switched off and only bound ends the reading.
            read_list_blocks(ctx, fileset, list, dev, on, fb * per_block, bound, UINT64_MAX, piece);
        }
        fb = run_end;
    }
}

void walk_v1_inode_list(check_context& ctx) {
    const unsigned char* sb = ctx.sb;
    const std::uint64_t bound = fsb_ninodes(sb);
    const std::uint64_t per_block = fsb_inoperblk(sb);
    const std::uint64_t unitinos = fsb_v1_unitinos(sb);
    const std::uint64_t unitlen = fsb_unitlen(sb);
    std::vector<unsigned char> piece = piece_buffer(ctx);
    for (std::uint64_t u = 0; u * unitinos < bound; ++u) {
        const std::uint64_t first = u * unitinos;
        const std::uint64_t at = fsb_v1_ilist0(sb) + u * unitlen;
        const std::uint64_t inodes = std::min(unitinos, bound - first);
        const std::uint64_t n = (inodes + per_block - 1) / per_block;
        // A list that only partly fits is not read at all, unlike a run in walk_inode_list, which
        // is cut at the device's end.
        if (at + n > ctx.device_blocks()) {
            ctx.find_at(finding_kind::outside_device, 999, std::nullopt, at,
                        "the inode list of allocation unit " + std::to_string(u) +
                            " and those after it lie outside the device (" +
                            std::to_string(ctx.device_blocks()) + " blocks); inodes from " +
                            std::to_string(first) + " on are not checked");
            return;
        }
        read_list_blocks(ctx, 999, 0, at, n, first, bound, unitinos, piece);
        // read_list_blocks returns nothing, so a used-up work allowance shows only in this flag.
        if (ctx.out_of_work) return;
    }
}

}  // namespace zrfsck
