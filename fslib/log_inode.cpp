// Finding and reading the log inode.
#include "fslib/log_inode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "fslib/device_io.h"
#include "fslib/fileset_location.h"
#include "fslib/filesets.h"
#include "fslib/inodes.h"
#include "fslib/scratch_buffer.h"
#include "fslib/super_block.h"
#include "runtime/messages.h"

namespace {

// Both the size of the one read of the OLT and an upper bound for the walk over its records.
constexpr std::uint32_t log_olt_bytes = 8192;

}  // namespace

// The OLT gives the log's inode number, and the structural fileset then yields that inode. dest is
// written on success alone, so a caller must not use it after a failure.
const char* fs_get_loginode(fs_handle* fh, unsigned char* dest) {
    const unsigned char* sb = fh->fh_sb;
    const fs_buffer olt = fs_alloc(log_olt_bytes);
    if (olt == nullptr)
        return fs_err_fmt(fs_errbuf, ":0004:%smalloc of space for super block failed\n",
                          zr_msg_prefix);
    if (fs_read_at(fh, fsb_oltblk(sb), olt.get(), log_olt_bytes) != 0)
        return fs_err_fmt(fs_errbuf, ":1075:failed to read file system OLT\n");
    // The read succeeded, so the block size is sound.
    const std::uint64_t limit = std::min<std::uint64_t>(
        log_olt_bytes,
        std::uint64_t{kest::load_be32(olt.get() + 4 * olt_log_extent_word)} * fsb_blksize(sb));
    // Zero stands for no log record found; a record that itself holds 0 ends in the same failure.
    std::uint32_t log = 0;
    fs_olt_walk(olt.get(), limit, [&](std::size_t at, std::uint32_t type, std::uint32_t) {
        // The inode number occupies bytes 16 to 19 of the record, so all 20 must lie below limit.
        // With a limit of 8192 a record at 8172 still counts, while one at 8176 is passed over.
        if (type != olt_rec_log || at + 20 > limit) return true;
        log = kest::load_be32(olt.get() + at + 16);
        return false;
    });
    if (log == 0) return fs_err_fmt(fs_errbuf, ":1076:invalid file system OLT\n");

    fset_handle fset{};
    // From here on each way out must close fset; a failed open leaves nothing to close.
    if (const char* failed = fset_open(fh, &fset, fset_structural)) return failed;
    // An open structural fileset means the inode geometry holds.
    const std::uint32_t slot = fsb_blksize(sb) / fsb_inoperblk(sb);
    const fs_buffer inode = fs_alloc(std::max<std::uint32_t>(slot, 8192));
    if (inode == nullptr) {
        fset_close(&fset);
        return fs_err_fmt(fs_errbuf, ":0004:%smalloc of space for super block failed\n",
                          zr_msg_prefix);
    }
    std::uint32_t count = 0;
    const char* failed = fset_iread(fh, &fset, log, inode.get(), slot, &count);
    // No failure text but a count of 0 means that nothing was read, which is a failure of its own.
    if (failed == nullptr && count == 0)
        failed = fs_err_fmt(fs_errbuf, ":1077:unable to read log inode\n");
    if (failed == nullptr) std::memcpy(dest, inode.get(), ino_image_bytes);
    fset_close(&fset);
    return failed;
}
