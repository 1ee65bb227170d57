// Questions about mounted zrfs file systems answered from the mount table:
// where a device is mounted, which device is mounted somewhere, what a
// snapshot is of, the mount point holding a path, and the fileset index of a
// mounted Retained Image.
//
// Every text returned is a new allocation (malloc) that the caller releases
// with free. These routines print nothing.
#pragma once

#include <cstdint>

// The mount point of the first entry whose special is special; null if none
// (or the table cannot be read).
char* fs_findmntpt(const char* special);

// The special of the first zrfs entry mounted at mntpt; null if none.
char* fs_findbspec(const char* mntpt);

// The block device of the file system that the snapshot mounted at mntpt is
// of: its snapof= option names that device, or a directory on which the zrfs
// device is mounted. Null when it cannot be found.
char* fs_find_primarybspec(const char* mntpt);

// 1 when the device at path (its block node for a character node; a block
// path as given, not made canonical) is mounted; 0 when it is not, or path is
// no device (/dev/null and /dev/zero included); -1 when that cannot be told.
int fs_ismounted(const char* path);

// Stores a copy of the special of each zrfs entry, in table order, in
// slots[0 .. nslots - 1], stopping when the slots are full. The count stored.
int fs_findmntent(char** slots, int nslots);

// The fileset index of the file system mounted at mntpt (a zrfs root): 0 for
// one whose special has no colon, else the index of the Retained Image named
// after the special's last colon, asked of the file system. 0 with *index
// set; -1 on any failure.
int fs_find_mntindex(const char* mntpt, std::uint32_t* index);

// The longest leading part of path that is a zrfs mount point (the root alone
// is only tried when path is "/") into *result, in a buffer of
// extract_mountpoint_size bytes: 0. Otherwise 1 with *result null, also for
// a path of extract_mountpoint_size characters or more.
inline constexpr int extract_mountpoint_size = 2048;
int extract_mountpoint(const char* path, char** result);
