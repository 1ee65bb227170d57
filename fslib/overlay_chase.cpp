// Following an overlay mark down the chain of filesets to the data.
#include "fslib/overlay_chase.h"

#include <algorithm>
#include <cstring>

#include "fslib/filesets.h"
#include "fslib/inodes.h"
#include "fslib/scratch_buffer.h"

namespace {

// The largest inode buffer fs_bmap_overlay reads into.
constexpr std::uint32_t overlay_inode_bytes = 65536;

}  // namespace

int fs_bmap_overlay(fs_handle* fh, std::uint32_t ino, std::uint32_t fsetidx, std::uint32_t,
                    std::uint32_t hi, std::uint32_t lo, std::uint32_t runoff[2], fs_bmapres* res,
                    std::uint32_t blk) {
    if (blk != fs_blk_overlay) return 0;
    const fs_buffer inode = fs_alloc(overlay_inode_bytes);
    if (inode == nullptr) return 1;
    fset_handle fset{};
    if (fset_open(fh, &fset, fsetidx) != nullptr) return 1;
    std::uint32_t current = fsh_index(fset.fst_header);
    // Every fileset that opens is one of the handle's indices, so a chain of
    // more hops than there are indices has come back to one it passed.
    const auto most_hops = static_cast<std::uint64_t>(std::max(fh->fh_nfsets, 0));
    int answer = 1;
    for (std::uint64_t hops = 0; current != 0 && hops < most_hops; ++hops) {
        std::memset(inode.get(), 0, overlay_inode_bytes);
        std::uint32_t count = 0;
        if (fset_iread(fh, &fset, ino, inode.get(), overlay_inode_bytes, &count) != nullptr ||
            count == 0 || fs_bmap(fh, ino, current, inode.get(), hi, lo, runoff, res) != 0)
            break;
        if (res->br_blk != fs_blk_overlay) {
            answer = 0;
            break;
        }
        const std::uint32_t next = fsh_nextidx(fset.fst_header);
        if (next == 0 || next == current) break;
        fset_close(&fset);
        if (fset_open(fh, &fset, next) != nullptr) return 1;
        current = next;
    }
    fset_close(&fset);
    return answer;
}
