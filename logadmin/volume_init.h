// Sizing a fresh log volume from its device, building its super block and map
// images, and zeroing and initialising the device with them.
#pragma once

#include "logadmin/superblock.h"

// Builds a fresh super block image for the device in the copy 1 buffer; writes
// nothing to the device. dg may be null. 0 / -1.
int ks_build_sb(const char* name, const char* path, const char* dg, int fd);
// Builds a fresh map image in the map 1 buffer.
void ks_build_map();
// The device's size in blocks (83968 to 1073741824), or -1 after a message.
int ks_get_device_size(const char* path, int fd);
// Zeroes blocks 16 to vr_size - 1 of the device from ks_super's own record. 0 / -1.
int ks_zero_vol(const char* path, int fd);
// Writes ks_super and ks_map at both copies' places. 0 / -1.
int ks_init_vol(const char* path, int fd);
