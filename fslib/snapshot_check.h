// The check of a snapshot's mount point before a snapshot device is read
// through it: whether the file system mounted there is the snapshot that the
// super block describes, by what the system's file-system statistics say of
// the mount compared with the super block's size, block size, inode count and
// names.
#pragma once

#include "fslib/fs_handle.h"

// Checks that fh_mntpt is a mounted zrfs snapshot that matches fh_sb, opening
// it read-only into fh_snapfd (which keeps the descriptor, or -1, whatever
// the outcome; fs_close of a snapshot handle closes it). Null when it
// matches; otherwise the catalogue text of the failed check with its
// placeholders unexpanded. Prints nothing.
const char* fs_cksnapmnt(fs_handle* fh);
