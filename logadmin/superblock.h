// The in-memory images of a log volume's super blocks and maps, and their
// reading and the dirty check before an attach.
#pragma once

#include "host/log_volume_format.h"

// Each image is a static buffer for the whole process; one process holds the
// images of one log volume at a time. The pointers are null until a routine
// fills their buffers (ks_read_sbs or ks_build_sb, ks_read_maps or
// ks_build_map); ks_super and ks_map point at the chosen copy's pair.
extern unsigned char* ks_super1;
extern unsigned char* ks_super2;
extern unsigned char* ks_super;
extern unsigned char* ks_map1;
extern unsigned char* ks_map2;
extern unsigned char* ks_map;

// The buffers themselves, for the routines that fill them: copy 1 or 2
// (anything else gives null); ks_sb_bytes and ks_map_bytes long.
unsigned char* ks_sb_buffer(int copy);
unsigned char* ks_map_buffer(int copy);
// Makes both map buffers all zero, writing only to one handed out since it was.
void ks_clear_map_buffers();

// Reading and checking; fd is the log volume's raw device, path names it in messages.
// Reads both super block copies and chooses the newer valid one. 0 / -1.
int ks_read_sbs(const char* path, int fd);
// ks_read_sbs, then refuses a volume whose chosen own record is dirty. 0 / -1.
int ks_confirm_sbs(int fd, const char* path);
// After a successful ks_read_sbs: reads both map copies. 0 / -1.
int ks_read_maps(const char* path, int fd);
