// Retained Image names: a device path, a colon and the image's name (the last
// colon separates them), recognised by the device part opening as a device.
#pragma once

// 1 when name is a Retained Image name whose device part opens as a block or
// character device, 0 otherwise. With report set, a Retained Image name is
// also refused on standard error ("Operation not supported on Retained Image
// object NAME"). The name is split in place while the device part is tried
// and is whole again when this returns.
int fs_is_clonedev(char* name, int report);

// fs_is_clonedev of the zrfs device mounted at mntpt; 0 when none is.
int fs_is_clonemnt(const char* mntpt, int report);

// fs_is_clonedev of name when that is non-zero, else fs_is_clonemnt of it.
int fs_is_cloneobj(char* name, int report);
