// The log inode: the inode of the file system's intent log, which the OLT
// names and the structural fileset's inode list holds.
#pragma once

#include "fslib/fs_handle.h"

// Reads the log inode that the OLT names into dest (ino_image_bytes). Null, or
// the failure text.
const char* fs_get_loginode(fs_handle* fh, unsigned char* dest);
