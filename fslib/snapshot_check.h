// Whether a mounted file system is the one a super block describes: the
// check of a snapshot's mount point before a snapshot device is read through
// it, and the check that a device is the one mounted at a mount point. Both
// compare what the system's file-system statistics say of the mount with the
// super block's size, block size, inode count and names.
#pragma once

#include "fslib/fs_handle.h"

// Checks that fh_mntpt is a mounted zrfs snapshot that matches fh_sb, opening
// it read-only into fh_snapfd (which keeps the descriptor, or -1, whatever
// the outcome; fs_close of a snapshot handle closes it). Null when it
// matches; otherwise the catalogue text of the failed check with its
// placeholders unexpanded. Prints nothing.
const char* fs_cksnapmnt(fs_handle* fh);

// 0 when device (a character device) holds the zrfs file system mounted at
// mntpt: type zrfs, a super block with the zrfs magic whose block count, block
// size and (version 1) inode count are those of the mount, and the device's
// minor number is that of the mount's identifier. 1 when it is not; -1 when
// the device or the mount point cannot be examined. The device open and the
// super block check report their own failures.
int fs_ckspecmnt(const char* mntpt, const char* device);
