// Opening a zrfs file system from its device, and closing it.
//
// Like every routine of the library that reports through messages, these
// print their failure (through fs_err_fmt, with zr_msg_prefix ahead of the
// text) and return the text kept in fs_errbuf; null means success.
#pragma once

#include <cstdint>

#include "fslib/fs_handle.h"
#include "host/host.h"
#include "host/zrfs_interface.h"

// Opens path (a block device, whose raw node is then read; a character
// device; or a regular file holding an image) with mode (0 read-only, 1 and 2
// read-write) and the FSO_* options, reads and checks the super block and, for
// FSO_FULL, the fileset indices. fh is zero-filled by the caller. After a
// failure the descriptor is closed but copied names may remain: the caller
// calls fs_close in every case (fs_handle_owner does both for it).
const char* fs_open(fs_handle* fh, const char* path, int mode, std::uint32_t options);

// The device open of fs_open, also used by the mounted-device check: opens
// path (the raw node for a block device) as fs_open does and fills the
// names, fh_fd and FH_RAWDEV. The kind is that of the descriptor opened, not
// of the name: st receives what the descriptor is, and a node of any other
// kind than asked for (a FIFO or a socket ever) is refused without waiting.
// Reads nothing. FSO_NOOPEN succeeds at once.
const char* fs_open_device(fs_handle* fh, const char* path, int mode, std::uint32_t options,
                           kest::host_stat* st);

// Closes the descriptors and releases everything the handle holds. 0.
int fs_close(fs_handle* fh);

// Whether a volume whose volume-manager information request succeeded is to
// be read through volume-manager requests. Never here: 0.
int fs_usevolume(const fs_handle* fh, const zrvm_info* info);
