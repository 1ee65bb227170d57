// Checks of the super block.
#include "tools/zrfsck/zrfsck_super_block.h"

#include "fslib/inodes.h"

namespace zrfsck {
namespace {

finding at_super(finding_kind kind, std::string text) {
    finding f;
    f.kind = kind;
    f.where = place::super_block;
    f.text = std::move(text);
    return f;
}

// A mismatch is recorded as a finding and the caller goes on; a wrong checksum alone does not stop
// the check.
void check_checksum(check_context& ctx, const char* field, std::uint32_t stored,
                    std::uint32_t sum) {
    if (stored == sum) return;
    ctx.find(at_super(finding_kind::super_checksum, std::string(field) + " is " + hex(stored) +
                                                        ", the sum of its words " + hex(sum)));
}

// The allocation units' inode lists of a version 1 file system lie at fixed
// places, each fsb_v1_unitiblks blocks of a unit that holds them whole.
void claim_unit_lists(check_context& ctx) {
    // The step between lists is unitlen, so it must not be 0: the loop ends only because the place
    // grows. With fsb_v1_ilist0 10, unitlen 100, iblks 4 and 212 blocks on a device at least that
    // large, the lists at 10 and 110 are claimed; the one at 210 would end at 214, past 212, and
    // ends the walk.
    const unsigned char* sb = ctx.sb;
    const std::uint64_t unitlen = fsb_unitlen(sb);
    const std::uint64_t iblks = fsb_v1_unitiblks(sb);
    const std::uint64_t nblocks = fsb_nblocks(sb);
    const std::uint64_t end = std::min(nblocks, ctx.device_blocks());
    for (std::uint64_t u = 0;; ++u) {
        const std::uint64_t at = fsb_v1_ilist0(sb) + u * unitlen;
        if (at >= end || at + iblks > nblocks) return;
        claimant who{.kind = claimant::what::unit_ilist, .fileset = 999, .first = u};
        ctx.claim(at, iblks, who);
    }
}

}  // namespace

// The order matters: the block size is proved before any block number is worked out, and the inode
// geometry before the allocation units' lists are placed. Findings about checksums or the device's
// size leave the result true; only the three geometry failures return false.
bool check_super_block(check_context& ctx) {
    const unsigned char* sb = ctx.sb;
    check_checksum(ctx, "fsb_checksum", fsb_checksum(sb), fsb_sum1(sb));
    // The further sums depend on the version: version 1 has one compared, version 2 two, and
    // version 3 or later all three.
    if (ctx.version >= 2) check_checksum(ctx, "fsb_checksum2", fsb_checksum2(sb), fsb_sum2(sb));
    if (ctx.version >= 3) check_checksum(ctx, "fsb_checksum3", fsb_checksum3(sb), fsb_sum3(sb));

    if (!fsb_geometry_ok(sb)) {
        ctx.find(at_super(finding_kind::super_geometry,
                          "fsb_blksize " + std::to_string(fsb_blksize(sb)) + ", fsb_blkshift " +
                              std::to_string(fsb_blkshift(sb)) + ", fsb_blkmask " +
                              hex(fsb_blkmask(sb)) + " and fsb_blkoffmask " +
                              hex(fsb_blkoffmask(sb)) +
                              " do not describe one block size of 512 to 65536 bytes; nothing "
                              "more can be read"));
        return false;
    }
    const std::uint64_t nblocks = fsb_nblocks(sb);
    // Only a claim larger than the device is a finding; a file system smaller than its device
    // passes.
    if (nblocks > ctx.device_blocks()) {
        ctx.find(at_super(finding_kind::device_size,
                          "fsb_nblocks claims " + std::to_string(nblocks) +
                              " blocks, the device holds " + std::to_string(ctx.device_blocks())));
    }
    // The super block lies at byte zrfs_sb_offset, fs_sb_read_bytes long.
    const std::uint64_t first = zrfs_sb_offset >> ctx.shift;
    // The 1 is taken off to get the last byte inside the range. For example, 1024 bytes from byte
    // 1024 with a shift of 10 end at byte 2047, which is block 1, so one block is claimed; without
    // it, block 2 would be claimed too.
    const std::uint64_t last = (zrfs_sb_offset + fs_sb_read_bytes - 1) >> ctx.shift;
    ctx.claim(first, last - first + 1, claimant{.kind = claimant::what::super_block});

    if (!fsb_inode_geometry_ok(sb)) {
        ctx.find(at_super(finding_kind::super_geometry,
                          "fsb_inoperblk " + std::to_string(fsb_inoperblk(sb)) +
                              " inodes of fsb_inodesize " + std::to_string(fsb_inodesize(sb)) +
                              " bytes do not fit a block of " + std::to_string(ctx.blksize) +
                              " bytes; no inode can be read"));
        return false;
    }
    if (ctx.version == 1) {
        const std::uint64_t unitinos = fsb_v1_unitinos(sb);
        // One factor is widened first so that the product is formed in 64 bits. With 4 blocks of 8
        // inodes the room is 32, and a unit of 33 inodes is refused.
        const std::uint64_t room = std::uint64_t{fsb_v1_unitiblks(sb)} * fsb_inoperblk(sb);
        // A zero fsb_unitlen must be stopped here, as claim_unit_lists would not advance. A
        // nonzero unitinos within room also means that the list has at least one block to claim.
        if (fsb_unitlen(sb) == 0 || unitinos == 0 || unitinos > room) {
            ctx.find(at_super(finding_kind::super_geometry,
                              "fsb_unitlen " + std::to_string(fsb_unitlen(sb)) +
                                  ", fsb_v1_unitinos " + std::to_string(unitinos) +
                                  " and fsb_v1_unitiblks " + std::to_string(fsb_v1_unitiblks(sb)) +
                                  " place no inode list in the allocation units"));
            return false;
        }
        claim_unit_lists(ctx);
    }
    return true;
}

}  // namespace zrfsck
