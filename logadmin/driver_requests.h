// The request procedures of the log driver's configuration: attaching a log
// volume to a log device (defining the device first when the driver does not
// know it), detaching it (and removing the device's definition when no volume
// is left), asking the admin device where a volume is attached, and reading a
// device's cleaner word.
//
// Paths and the disk group travel in 64-byte fields: one that does not fit
// (more than 63 characters) is refused with a message before any request is
// sent. Every descriptor opened here is closed before the return. Nothing is
// undone here: a define that succeeded stays when a later step fails, and so
// does a detach whose remove is refused.
#pragma once

#include <string>

// Attaches volume (a raw device path) to the log device at device. dg is the
// volume's disk group, null or empty for none; a device the driver knows must
// be assigned to the same one. A cluster log device is mastered first. 0 when
// the volume is attached (also when it already was, after message 2680); -1
// after a message.
int ks_attach_log(const char* device, const char* dg, const char* volume);

// Detaches volume from the log device at device, and removes the device's
// definition when no other volume stays attached. A cluster log device is
// mastered first. 0, or -1 after a message.
int ks_detach_log(const char* device, const char* volume);

// 1 when the device's cleaner word is 0; 0 otherwise and on any failure (no
// message of its own: a node that does not open is reported by the file
// wrapper, a refused query is not reported).
int ks_check_cleaner(const char* device);

// Asks the admin device open on admin_fd to which log device the driver binds
// volume. 0 with device set to the log device's path, or emptied when the
// driver names none under /dev/kest; -1 with errno when the question cannot be
// put (ENAMETOOLONG for a volume that does not fit the record) or fails.
// Prints nothing.
int ks_ask_device(int admin_fd, const char* volume, std::string* device);

// The log device to which volume (a raw device path; the command passes its
// global ks_log) is attached, as an exact-length ks_malloc copy that the caller
// releases with ks_free_string; null when it is attached to none, and after
// warning 3631 or 3632 when the admin device cannot answer.
char* query_attached_device(const char* volume);
