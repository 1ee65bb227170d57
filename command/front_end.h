// The command's front end: its process-wide state, option parsing, the usage
// exit, the single-volume and all-volume roads and the common exit path. One
// executable serves kestattach and kestdetach, chosen by the base name it was
// started under.
#pragma once

#include "logadmin/config_file.h"

#include <cstddef>

// Counts of options as given, and the mode taken from the command name.
extern int ks_vbsflag;    // -V options (verbosity)
extern int aopt;          // -a options
extern int attach_all;    // -a options given as kestattach
extern int detach_all;    // -a options given under any other name
extern int recover_mode;  // -r options
extern int detach_mode;   // 1 when started as kestdetach

// Exact-length heap copies (ks_strdup) owned by the front end and released by
// cleanup_exit, or null.
extern char* ks_dg;   // the -g disk group, or on the cluster road the volume's
extern char* ks_dev;  // full path of the log device
extern char* ks_log;  // raw device path of the log volume

// The distinct log devices of the configuration, in order of first
// appearance, that detach-all takes out of service. An entry whose first byte
// is 0 is empty; devices beyond the last entry are left alone.
inline constexpr std::size_t ks_devtab_entries = 32;
inline constexpr std::size_t ks_devtab_width = 65;
extern char devtab[ks_devtab_entries][ks_devtab_width];

// Parses the options (POSIX getopt conventions, option string "Vag:r",
// stopping at the first operand) into the globals above. Returns when the
// options are exhausted, optind then indexing the first operand; ends the
// process on a usage error (status 3) or on -a together with -g (status 1).
void kestattach_options(int argc, char** argv);

// Prints the three lines of the usage text and returns; usage() is this and
// the exit with status 3 before anything is held. main installs usage() as the
// naming routines' usage exit.
void print_usage_text();
[[noreturn]] void usage();

// The single-volume road before the configuration lock: settles what the
// driver's current binding of ks_log decides, and serves a cluster log device
// completely. Returns only when the configuration phase is to follow; every
// other ending goes through cleanup_exit.
void single_volume_prelock();

// The single-volume road after the configuration has been read: finds the
// record of ks_log and attaches or detaches it. Returns the exit status, or
// ends the command itself for a missing, doubled or mismatched record.
int single_volume();

// Attach or detach the volume of one configuration record, undoing the
// driver's change when a later step fails. 0; 1 for a refusal or a
// configuration failure; -1 for a failed super block check or attach request
// (attach_one).
int attach_one(ks_cfgrec* rec);
int detach_one(ks_cfgrec* rec);

// kestattach -a (with -r only records marked attached) and kestdetach -a.
// Both go on past a failing volume or device and return the result of the
// final configuration write.
int attach_all_volumes();
int detach_all_devices();

// The common way out once anything may be held: releases what the run holds,
// flushes standard error and output and exits with status (-1 leaves as 255).
[[noreturn]] void cleanup_exit(int status);
