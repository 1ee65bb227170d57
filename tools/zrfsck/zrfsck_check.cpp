// The order of a check: the super block, the OLT and the filesets, then the
// inode lists fileset by fileset; a second walk when blocks were claimed
// twice.
#include "tools/zrfsck/zrfsck_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "fslib/fileset_location.h"
#include "fslib/super_block.h"
#include "host/host.h"
#include "tools/zrfsck/zrfsck_context.h"
#include "tools/zrfsck/zrfsck_filesets.h"
#include "tools/zrfsck/zrfsck_inode_lists.h"
#include "tools/zrfsck/zrfsck_olt.h"
#include "tools/zrfsck/zrfsck_overlays.h"
#include "tools/zrfsck/zrfsck_ownership.h"
#include "tools/zrfsck/zrfsck_super_block.h"

namespace zrfsck {
namespace {

// Reads a user fileset's inode-list inode again for its walk.
bool read_list_inode(check_context& ctx, const fileset_table& table, const fileset_entry& e,
                     std::uint32_t ino, unsigned char* list) {
    if (read_structural_inode(ctx, table, ino, list)) return true;
    // A read that failed because the work allowance ran out says nothing about the disk, so it is
    // not recorded as a finding. An errno of 0 is worded as EIO, so the message never ends in
    // "Success".
    if (!ctx.out_of_work)
        ctx.find_at(finding_kind::read_error, e.index, std::nullopt, std::nullopt,
                    "its inode-list inode " + std::to_string(ino) +
                        " cannot be read from the structural fileset's inode list: " +
                        std::strerror(errno != 0 ? errno : EIO));
    return false;
}

// Both lists go through the one buffer, so the first must be walked to its end before the second
// is read over it. If the first cannot be read, the second is still tried.
void walk_fileset(check_context& ctx, const fileset_table& table, const fileset_entry& e) {
    unsigned char list[ino_image_bytes];
    if (read_list_inode(ctx, table, e, e.ilistino, list))
        walk_inode_list(ctx, e.index, 0, e.ilistino, list, e.ninodes);
    if (ctx.version >= 3 && e.ilist2ino != 0 && read_list_inode(ctx, table, e, e.ilist2ino, list))
        walk_inode_list(ctx, e.index, 1, e.ilist2ino, list, e.ninodes2);
}

// One walk of the whole file system.
void walk(check_context& ctx) {
    if (!check_super_block(ctx)) return;
    if (ctx.version == 1) {
        if (!ctx.second_walk) ctx.counts.filesets = 1;
        walk_v1_inode_list(ctx);
        return;
    }
    fs_olt_info olt;
    if (!check_olt(ctx, &olt)) return;
    fileset_table table;
    find_filesets(ctx, olt, &table);
    check_overlay_chains(ctx, table);
    std::uint64_t walked = 0;
    // The inode-list inodes of user filesets are read from the structural fileset's inode list, so
    // when that one is not walkable no user fileset is walked and the count stays 0.
    if (table.structural.walkable) {
        const fileset_entry& s = table.structural;
        walk_inode_list(ctx, s.index, 0, s.ilistino, table.structural_ilist, s.ninodes);
        if (ctx.version >= 3 && table.have_ilist2)
            walk_inode_list(ctx, s.index, 1, s.ilist2ino, table.structural_ilist2, s.ninodes2);
        ++walked;
        for (const fileset_entry& e : table.users) {
            if (!e.walkable) continue;
            walk_fileset(ctx, table, e);
            ++walked;
        }
    }
    if (!ctx.second_walk) ctx.counts.filesets = walked;
}

}  // namespace

std::int64_t device_bytes(const fs_handle* fh) {
    const unsigned char* sb = fh->fh_sb;
    if ((fh->fh_flags & FH_SNAPSHOT) != 0) {
        if (!fsb_geometry_ok(sb)) return 0;
        return static_cast<std::int64_t>(std::uint64_t{fsb_nblocks(sb)} << fsb_blkshift(sb));
    }
    kest::host_stat st{};
    if (host().fstat(fh->fh_fd, &st) != 0) return -1;
    if ((st.mode & kest::type_mask) == kest::type_reg) return st.size;
    // A device node's size is where its end lies. The handle reads at
    // positions of its own, so moving the descriptor here changes nothing.
    const std::int64_t end = host().lseek(fh->fh_fd, 0, SEEK_END);
    if (end <= 0) {
        // A seek that succeeds leaves errno unset, yet the caller words its message from errno, so
        // an end of 0 needs a code of its own.
        if (end == 0) errno = ENXIO;
        return -1;
    }
    return end;
}

check_result check_file_system(fs_handle* fh, std::uint64_t device_bytes, std::uint64_t work) {
    check_result result;
    const unsigned char* sb = fh->fh_sb;
    // The shift comes from the super block, so it is used only once the geometry holds; otherwise
    // the ownership map covers 0 blocks. A partial last block is dropped: 10000 bytes with a shift
    // of 12 give 2 blocks.
    const std::uint64_t blocks = fsb_geometry_ok(sb) ? device_bytes >> fsb_blkshift(sb) : 0;
    block_ownership owners(blocks);
    check_context ctx(fh, &owners, &result.findings, work);
    walk(ctx);
    // The first walk only shows that some blocks have more than one claimant. The same walk is
    // then repeated between settle() and report(), with second_walk keeping the fileset count from
    // being set again.
    if (owners.any_twice()) {
        owners.settle();
        ctx.second_walk = true;
        // Each walk gets the full allowance; with what the first left over, the second could stop
        // early and miss claimants.
        ctx.work_left = ctx.work_limit;
        ctx.out_of_work = false;
        walk(ctx);
        owners.report(result.findings);
    }
    // Findings went straight into result through the pointer given to ctx; counts and warnings
    // live in ctx and must be taken over here.
    result.counts = ctx.counts;
    result.warnings = std::move(ctx.warnings);
    return result;
}

}  // namespace zrfsck
