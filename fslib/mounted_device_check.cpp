// Comparing a device with the file system mounted at a mount point.
#include "fslib/mounted_device_check.h"

#include <cstdint>

#include "fslib/device_io.h"
#include "fslib/fs_handle_owner.h"
#include "fslib/fs_open.h"
#include "fslib/mount_table.h"
#include "fslib/scratch_buffer.h"
#include "fslib/super_block.h"
#include "host/host.h"
#include "host/zrfs_interface.h"

namespace {

// The bytes read from the start of the device: enough for the super block at
// byte 8192.
constexpr std::uint32_t specmnt_read_bytes = 16384;

// Reads the start of the device into buf through a handle of its own, which
// is closed before the mount point is asked anything; dev receives what the
// device is.
bool read_device_start(const char* device, unsigned char* buf, kest::host_stat* dev) {
    const fs_handle_owner fh;
    if (!fh) return false;
    return fs_open_device(fh.get(), device, 0, FSO_CHR, dev) == nullptr &&
           fs_bseek(fh.get(), 0, 0, 0) == 0 &&
           fs_bread(fh.get(), buf, specmnt_read_bytes) == static_cast<long>(specmnt_read_bytes);
}

}  // namespace

int fs_ckspecmnt(const char* mntpt, const char* device) {
    const fs_buffer buf = fs_alloc(specmnt_read_bytes);
    if (buf == nullptr) return -1;
    kest::host_stat dev{};
    if (!read_device_start(device, buf.get(), &dev)) return -1;

    kest::host_statvfs st{};
    if (host().statvfs(mntpt, &st) != 0) return -1;
    const unsigned char* sb = buf.get() + zrfs_sb_offset;
    const bool same = statvfs_is_zrfs(st) && fs_cksblock(sb, FSO_MAGIC) == nullptr &&
                      st.blocks == fsb_nblocks(sb) && st.frsize == fsb_blksize(sb) &&
                      (fsb_version(sb) != 1 || st.files == fsb_ninodes(sb)) &&
                      kest::host::dev_minor(dev.rdev) ==
                          kest::host::dev_minor(static_cast<kest::devno_t>(st.fsid));
    return same ? 0 : 1;
}
