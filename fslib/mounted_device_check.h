// Whether a device is the one mounted at a mount point: what the system's
// file-system statistics say of the mount compared with the super block at
// the start of the device, and the device's number with the mount's.
#pragma once

// 0 when device (a character device) holds the zrfs file system mounted at
// mntpt: type zrfs, a super block with the zrfs magic whose block count, block
// size and (version 1) inode count are those of the mount, and the device's
// minor number is that of the mount's identifier. 1 when it is not; -1 when
// the device or the mount point cannot be examined. The device open and the
// super block check report their own failures.
int fs_ckspecmnt(const char* mntpt, const char* device);
