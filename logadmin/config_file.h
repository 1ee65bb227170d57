// The configuration file /etc/kest/config and the configuration list read from
// it: one record per binding of a log volume to a log device.
//
// The list is a singly linked list headed by ks_cfgptr, in file order; callers
// walk it and read the records' fields, and change records only through the
// operations below (which keep a lookup index in step with the list). No two
// records hold the same disk group, log device and log volume.
//
// A disk group argument that is null or exactly "None" stands for no disk
// group and is stored as the empty string; the file writes it back as "None".
#pragma once

// Paths of the configuration file and of the names used while it is replaced.
inline constexpr const char* ks_config_path = "/etc/kest/config";
inline constexpr const char* ks_config_new_path = "/etc/kest/config.new";
inline constexpr const char* ks_config_bak_path = "/etc/kest/config.bak";
inline constexpr const char* ks_config_dir = "/etc/kest";

// Each text field holds at most 63 characters and its terminator.
inline constexpr int ks_cfgfield = 64;

struct ks_cfgrec {
    ks_cfgrec* cfg_next;        // next record, null at the end
    char cfg_dg[ks_cfgfield];   // disk group, empty for none
    char cfg_dev[ks_cfgfield];  // log device path
    char cfg_log[ks_cfgfield];  // log volume (raw device) path
    int cfg_attached;           // 1 attached, 0 not
};

extern ks_cfgrec* ks_cfgptr;

// Reads the file into the list (emptied first). 0: read, or there is no file;
// 1: the file cannot be opened or read, or holds an invalid line (message
// printed, list left empty). A backup left without its file is refused too.
int ks_config_read();

// Rewrites the file from the list when the list changed since it was read.
// 0: nothing to write, or written; 1: failed (message printed), the file
// holding its previous contents and no new file or backup of this run left.
int ks_config_write();

// The record of the triple: an existing one gets the attached flag, a new one
// is appended. Null when no record could be made (message printed), or,
// silently, when a text does not fit its field (the reader refuses such a line
// with its own message before it gets here).
ks_cfgrec* ks_config_add(const char* dg, const char* dev, const char* log, int attached);

// Counts one change to the list.
void ks_config_mod();

// Remove the record of the triple, or mark it attached or not attached.
// 0: done; 1: no such record (message printed, list unchanged).
int ks_config_rm(const char* dg, const char* dev, const char* log);
int ks_config_mnt(const char* dg, const char* dev, const char* log);
int ks_config_umnt(const char* dg, const char* dev, const char* log);

// Empties the list. Safe to call at any time, also twice.
void ks_config_free();
