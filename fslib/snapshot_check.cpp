// Checking a snapshot's mount point against the snapshot's super block.
#include "fslib/snapshot_check.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>

#include "fslib/mount_table.h"
#include "fslib/super_block.h"
#include "host/host.h"
#include "host/zrfs_interface.h"
#include "runtime/messages.h"

namespace {

// A name the mounted file system gives, starting at byte `at` of its string,
// equals the super block's 6-byte field in its first six characters, as a
// bounded string comparison sees them: both end at a NUL, and the string ends
// at the end of its buffer.
bool same_name(const kest::host_statvfs& st, std::size_t at, const unsigned char* field) {
    for (std::size_t i = 0; i < fsb_name_bytes; ++i) {
        const auto c = at + i < kest::host_fstrsz ? static_cast<unsigned char>(st.fstr[at + i])
                                                  : static_cast<unsigned char>(0);
        if (c != field[i]) return false;
        if (c == 0) return true;
    }
    return true;
}

// The mounted file system is the one sb describes.
bool matches_super_block(const kest::host_statvfs& st, const unsigned char* sb) {
    if (st.blocks != fsb_nblocks(sb)) return false;
    if (st.frsize != fsb_blksize(sb)) return false;
    if (fsb_version(sb) == 1 && st.files != fsb_ninodes(sb)) return false;
    // The pack name follows the file-system name's terminator.
    const std::size_t pack = ::strnlen(st.fstr, kest::host_fstrsz) + 1;
    return same_name(st, 0, fsb_fname(sb)) && same_name(st, pack, fsb_fpack(sb));
}

// Opens the mount point read-only without waiting, as a name from the mount
// table may be anything by now (a FIFO would hold the open for ever), then
// lets the descriptor block again; what it is, the checks below say.
int open_mount_point(const char* mntpt) {
    const int fd = host().open(mntpt, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
    if (fd < 0 || host().set_blocking(fd) == 0) return fd;
    const int err = errno;
    host().close(fd);
    errno = err;
    return -1;
}

}  // namespace

const char* fs_cksnapmnt(fs_handle* fh) {
    if (fh->fh_snapfd > 0) host().close(fh->fh_snapfd);
    fh->fh_snapfd = fh->fh_mntpt != nullptr ? open_mount_point(fh->fh_mntpt) : -1;
    const int fd = fh->fh_snapfd;
    if (fd < 0) return zr_gettxt(":0049:open of snapshot mountpoint %s failed:");
    kest::host_statvfs st{};
    if (host().fstatvfs(fd, &st) != 0)
        return zr_gettxt(":0050:fstatvfs of snapshot mountpoint %s failed:");
    if (!statvfs_is_zrfs(st))
        return zr_gettxt(":0051:snapshot mountpoint %s is not a zrfs file system");
    std::uint32_t options = 0;
    if (host().ioctl(fd, ZR_GETFSOPT, &options) != 0)
        return zr_gettxt(":0052:ZR_GETFSOPT ioctl on snapshot mountpoint %s failed:");
    if ((options & zr_fsopt_snapshot) == 0)
        return zr_gettxt(":0053:file system %s is not a snapshot!");
    if (!matches_super_block(st, fh->fh_sb))
        return zr_gettxt(":0054:special file %s doesn't match file system %s");
    return nullptr;
}
