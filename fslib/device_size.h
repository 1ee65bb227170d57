// How large a device is, in 512-byte sectors: a volume of the volume manager
// by its length as the volume manager's query tool gives it, any other device
// by its disk label.
#pragma once

#include <cstdint>

// Size of the disk group and volume name buffers.
inline constexpr int zr_volname_size = 1024;
// The volume manager's default disk group.
inline constexpr const char* zr_default_dg = "rootdg";
// The volume manager's query tool.
inline constexpr const char* zr_zrprint_path = "/usr/sbin/zrprint";

// The disk group and volume of a raw volume path (/dev/zr/rdsk/DG/VOL, or
// /dev/zr/rdsk/VOL in the default disk group) into dg and vol, each of
// zr_volname_size bytes: 0. 1 when path is not the raw path of a volume (a
// block path or a plain disk slice, for instance); the buffers may then hold
// parts of it. For the default disk group named alone, vol is left as it was.
int get_dg_vol_names(const char* path, char* dg, char* vol);

// The length in sectors of the volume whose raw node path is open on fd, as
// the query tool prints it; -1 when the device is not a usable volume (no
// volume, no large-file capability, no query tool, no volume path) or its
// answer is no count.
std::int64_t determine_vol_size(int fd, const char* path);

// The size in sectors of the device at path (block or raw): a volume's length
// or the size of the device's own slice in its disk label. 0 after a message
// when path cannot be examined or has no raw node. Ends the process with
// status 32 after a message when the raw node cannot be opened or its label
// cannot be read.
std::int64_t determine_disk_size(const char* path);
