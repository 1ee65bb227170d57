// Descriptions of zrfs images at the sizes real file systems have, for the
// tests of the library's bounds and for the benchmarks: many filesets, files
// of many extents in both organisations, and devices that claim a terabyte.
// Each is laid out by the image builder and written sparsely.
#pragma once

#include <cstdint>
#include <string>

#include "zrfsmake/zrfs_image.h"

namespace kest::test {

// A version 4 file system of 1 KiB blocks with n user filesets after the
// structural one: 999 first, then 1000, 1001, ..., each named "fs" and its
// index, each holding a file of 16 bytes as inode 2. The one of index
// flagged (if any) carries the default flag.
zrfsmake::image_desc many_filesets(std::uint32_t n, std::uint32_t flagged = 0);

// A version 4 file system of 8 KiB blocks whose fileset 999 holds, as inode 2,
// a file of n one-block extents, each followed by a one-block hole (so that
// no two extents of the map can be joined). Direct and indirect extents with
// typed == false; typed extents otherwise, in a tree as few levels deep as
// holds them (three for 100,000).
zrfsmake::image_desc many_extents(std::uint32_t n, bool typed);
// The levels of typed indirect extents that many_extents(n, true) uses.
std::uint32_t typed_levels_for(std::uint32_t n);

// A version 4 file system of 1 KiB blocks claiming 2^30 blocks (a terabyte)
// with fileset 999 on it, every checksum sound.
zrfsmake::image_desc terabyte_device();
// Makes the fileset header file of such an image name, as its third direct
// extent after its own blocks and a one-block hole, the device from block
// 100000 to 10 blocks before its end, and claim the size that covers it; its
// ino_blocks is left as it was.
void stretch_header_file(zrfsmake::zrfs_image& img);

}  // namespace kest::test
