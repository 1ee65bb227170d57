// Disk groups and log volume paths: checking a disk group name, asking the
// volume manager and the log print tool for disk groups, and turning a log
// volume operand into its raw or block device path.
#pragma once

#include <cstddef>

// A disk group name must be shorter than this many characters.
inline constexpr int ks_dgname_size = 64;

// Longest log volume operand accepted, in characters.
inline constexpr std::size_t ks_volname_max = 64;

// Size of the buffers that hold a composed volume path (and the volume
// manager's answer); a path must fit with its terminator.
inline constexpr std::size_t ks_volpath_size = 128;

// The outside programs asked for disk groups; each is run only when its path
// is a regular file.
inline constexpr const char* ks_zrprint_path = "/usr/sbin/zrprint";
inline constexpr const char* ks_kestprint_path = "/opt/HLMXzrfs/sbin/kestprint";

// Checks a disk group name: shorter than 64 characters (else message 2704)
// and "/dev/zr/rdsk/" followed by it is a directory (else message 2705).
// Returns name itself, or null after the message.
const char* ks_get_dgname(const char* name);

// The disk group that the volume manager reports for the volume whose node is
// at path (a character node is asked about through its block node). Answers in
// a static buffer that the next call overwrites; null when there is no tool,
// no such node, no answer or an empty one. Prints nothing.
char* ks_get_voldg(const char* path);

// The disk group that kestprint reports for the log device devname (a full
// path), as a new 64-byte allocation from malloc that the caller releases with
// free; null when there is no tool or its first line does not name one.
// Prints nothing.
char* ks_get_devdg(const char* devname);

// 0 when the volume manager places the volume at path in disk group dg (a null
// or empty dg matching a volume of no disk group), -1 otherwise. Prints
// nothing.
int ks_check_voldg(const char* dg, const char* path);

// The raw device path of the log volume operand: "/dev/zr/rdsk/DG/NAME" or,
// without a disk group, "/dev/rdsk/NAME", NAME being the operand's base name.
// The disk group is the volume manager's for an operand that is a path, else
// dg whenever it is not null, else kestprint's for devname (when given).
// Answers in a static buffer that the next call overwrites, or null after a
// message: operand too long (2722), a disk group holding "/" or being "." or
// ".." (2705), composed path too long (2728), no such node (2723), not a
// character node (2724).
char* ks_get_rdev(const char* dg, const char* devname, const char* operand);

// The block twin of ks_get_rdev: "/dev/zr/dsk/DG/NAME" or "/dev/dsk/NAME",
// which must be a block node; messages 2725, 2729, 2726, 2727. Its own static
// buffer.
char* ks_get_bdev(const char* dg, const char* devname, const char* operand);
