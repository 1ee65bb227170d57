// Log device names ("/dev/kest/zrlogN", N 1 to 31; "/dev/kest/czrlogN", N 1 to
// 32, for a cluster log device) and device numbers of nodes.
#pragma once

#include <cstddef>
#include <cstdint>

// Longest log device argument accepted as typed.
inline constexpr std::size_t ks_devname_max = 64;

// Turns the log device argument (as typed, or canonical when it held a "/")
// into the full node path and checks that it is a character node. Returns a
// static 128-byte buffer that the next call overwrites, or null after a
// message. With fatal set, a name that is no log device name ends the command
// through the usage exit after message 2701; with fatal clear it gives null silently.
char* ks_get_devname(const char* name, int fatal);

// The device number of the node at path, whole, or 0 after message 2706 when
// the path cannot be examined. The node's type is not tested: a node that is
// not a device gives its (zero) device number.
std::uint32_t ks_get_volnum(const char* path);
