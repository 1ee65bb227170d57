// What a check concludes from what it gathered: findings (states the commands
// do not explain, each with its mend), notes (harmless or passing states), and
// unknowns (answers that could not be had; they are findings too, and make
// the check incomplete).
#pragma once

#include "tools/kestcheck/kestcheck_look.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kestcheck {

// What an item is: a finding needs mending; a note is harmless or passing;
// an unknown is a finding about an answer the check could not have, which
// leaves the check incomplete.
enum class role { finding, note, unknown };

// One record per kind of finding or note, each with its own fields and its
// stable kind word (kestcheck(1M) lists them). Texts from the file, the
// driver or a lock are kept as they came; the report makes them fit a line.
// Kinds that keep the commands from running, or from rewriting the file,
// until they are mended say so with blocks.
namespace found {

// The configuration file and the names beside it.
struct config_unknown {
    static constexpr const char* word = "config_unknown";
    static constexpr role as = role::unknown;
    int err = 0;
};
struct config_unreadable {
    static constexpr const char* word = "config_unreadable";
    static constexpr role as = role::unknown;
    std::string path;  // the file the records were to come from
    int err = 0;
};
struct config_other {
    static constexpr const char* word = "config_other";
    static constexpr role as = role::finding;
    static constexpr bool blocks = true;
};
struct config_missing_backup {
    static constexpr const char* word = "config_missing_backup";
    static constexpr role as = role::finding;
    static constexpr bool blocks = true;
};
struct backup_left {
    static constexpr const char* word = "backup_left";
    static constexpr role as = role::finding;
    static constexpr bool blocks = true;
};
struct name_unknown {
    static constexpr const char* word = "name_unknown";
    static constexpr role as = role::unknown;
    std::string path;
    int err = 0;
};
struct fresh_left {
    static constexpr const char* word = "fresh_left";
    static constexpr role as = role::note;
};
struct lock_unknown {
    static constexpr const char* word = "lock_unknown";
    static constexpr role as = role::unknown;
    int err = 0;
};
struct lock_short {
    static constexpr const char* word = "lock_short";
    static constexpr role as = role::finding;
    static constexpr bool blocks = true;
    int bytes = 0;
};
struct lock_no_process {
    static constexpr const char* word = "lock_no_process";
    static constexpr role as = role::note;
    std::string command;  // as the record names it
    std::int32_t pid = 0;
};
struct lock_ended {
    static constexpr const char* word = "lock_ended";
    static constexpr role as = role::note;
    std::string command;  // as the record names it
    std::int32_t pid = 0;
};
// A running kestattach or kestdetach holds the lock through every look.
struct run_in_progress {
    static constexpr const char* word = "run_in_progress";
    static constexpr role as = role::unknown;
    std::string process;  // the running process's own name
    std::int32_t pid = 0;
};
struct lock_foreign {
    static constexpr const char* word = "lock_foreign";
    static constexpr role as = role::finding;
    static constexpr bool blocks = true;
    std::string process;  // the running process's own name
    std::int32_t pid = 0;
};
struct lock_name_unknown {
    static constexpr const char* word = "lock_name_unknown";
    static constexpr role as = role::note;
    std::int32_t pid = 0;
    int err = 0;
};
struct lock_name_failed {
    static constexpr const char* word = "lock_name_failed";
    static constexpr role as = role::unknown;
    std::int32_t pid = 0;
    int err = 0;
};
struct holder_unknown {
    static constexpr const char* word = "holder_unknown";
    static constexpr role as = role::unknown;
    std::string path;  // the lock or private lock file
    std::int32_t pid = 0;
    int err = 0;
};
// Nothing, or no directory, at the configuration directory's name.
struct config_dir_missing {
    static constexpr const char* word = "config_dir_missing";
    static constexpr role as = role::unknown;
    int err = 0;
};
struct directory_unknown {
    static constexpr const char* word = "directory_unknown";
    static constexpr role as = role::unknown;
    int err = 0;
};
struct private_ended {
    static constexpr const char* word = "private_ended";
    static constexpr role as = role::note;
    std::string path;
};
struct private_running {
    static constexpr const char* word = "private_running";
    static constexpr role as = role::note;
    std::string path;
    std::int32_t pid = 0;
};

// Lines the commands' reader refuses or takes apart; file is the one the
// lines were read from.
struct refused_fields {
    static constexpr const char* word = "refused_fields";
    static constexpr role as = role::finding;
    static constexpr bool blocks = true;
    int line = 0;
    std::string file;
};
struct refused_long_field {
    static constexpr const char* word = "refused_long_field";
    static constexpr role as = role::finding;
    static constexpr bool blocks = true;
    int line = 0;
    std::string file;
};
struct refused_nul {
    static constexpr const char* word = "refused_nul";
    static constexpr role as = role::finding;
    static constexpr bool blocks = true;
    int line = 0;
    std::string file;
};
struct refused_state {
    static constexpr const char* word = "refused_state";
    static constexpr role as = role::finding;
    static constexpr bool blocks = true;
    int line = 0;
    std::string file;
    std::string state;  // the fourth field
};
// The rest of a line longer than a piece, which the reader refuses.
struct refused_piece {
    static constexpr const char* word = "refused_piece";
    static constexpr role as = role::finding;
    static constexpr bool blocks = true;
    int line = 0;
    std::string file;
    int column = 0;   // where the refused piece begins
    int message = 0;  // the commands' message for it
};
struct split_line {
    static constexpr const char* word = "split_line";
    static constexpr role as = role::note;
    int line = 0;
    int column = 0;  // where the piece read as a record of its own begins
};
struct repeated_binding {
    static constexpr const char* word = "repeated_binding";
    static constexpr role as = role::note;
    int line = 0;
    int first_line = 0;
};

// Records against the nodes and the driver.
struct dropped_record {
    static constexpr const char* word = "dropped_record";
    static constexpr role as = role::note;
    int line = 0;
    std::string device;
};
// The admin device does not open, or does not close.
struct driver_unknown {
    static constexpr const char* word = "driver_unknown";
    static constexpr role as = role::unknown;
    int err = 0;
};
struct answer_unknown {
    static constexpr const char* word = "answer_unknown";
    static constexpr role as = role::unknown;
    int line = 0;
    std::string volume;
    int err = 0;
};
struct held_nowhere {
    static constexpr const char* word = "held_nowhere";
    static constexpr role as = role::finding;
    int line = 0;  // the line whose state says attached
    std::string volume;
    std::string device;  // the record's
};
struct held_not_recorded {
    static constexpr const char* word = "held_not_recorded";
    static constexpr role as = role::finding;
    int line = 0;  // the line whose state says not attached
    std::string volume;
    std::string device;
    // The other kept records marked not attached, which kestattach -a
    // attaches too: the first few lines, and how many there are in all.
    std::vector<int> others_named;
    std::int64_t others = 0;
};
struct held_elsewhere {
    static constexpr const char* word = "held_elsewhere";
    static constexpr role as = role::finding;
    int line = 0;
    std::string volume;
    std::string held_on;      // the driver's device
    std::string recorded_on;  // the record's
};
struct two_records {
    static constexpr const char* word = "two_records";
    static constexpr role as = role::finding;
    int line = 0;
    int first_line = 0;
    std::string volume;
};
struct volume_missing {
    static constexpr const char* word = "volume_missing";
    static constexpr role as = role::finding;
    int line = 0;
    std::string volume;
};
struct volume_unknown {
    static constexpr const char* word = "volume_unknown";
    static constexpr role as = role::unknown;
    int line = 0;
    std::string volume;
    int err = 0;
};
struct device_missing {
    static constexpr const char* word = "device_missing";
    static constexpr role as = role::finding;
    int line = 0;
    std::string device;
};
struct device_node_unknown {
    static constexpr const char* word = "device_node_unknown";
    static constexpr role as = role::unknown;
    std::string device;
    int err = 0;
};
struct unrecorded_volume {
    static constexpr const char* word = "unrecorded_volume";
    static constexpr role as = role::finding;
    std::string device;
    std::string volume;
    std::string disk_group;  // as a record would spell it
};
struct device_unknown {
    static constexpr const char* word = "device_unknown";
    static constexpr role as = role::unknown;
    std::string device;
    int err = 0;
};
// The log device directory cannot be read.
struct devices_unlisted {
    static constexpr const char* word = "devices_unlisted";
    static constexpr role as = role::unknown;
    int err = 0;
};

// Closing words, after findings that block the commands.
struct blocked {
    static constexpr const char* word = "blocked";
    static constexpr role as = role::note;
};

}  // namespace found

using item = std::variant<
    found::config_unknown, found::config_unreadable, found::config_other,
    found::config_missing_backup, found::backup_left, found::name_unknown, found::fresh_left,
    found::lock_unknown, found::lock_short, found::lock_no_process, found::lock_ended,
    found::run_in_progress, found::lock_foreign, found::lock_name_unknown, found::lock_name_failed,
    found::holder_unknown, found::config_dir_missing, found::directory_unknown, found::private_ended,
    found::private_running, found::refused_fields, found::refused_long_field, found::refused_nul,
    found::refused_state, found::refused_piece, found::split_line, found::repeated_binding,
    found::dropped_record, found::driver_unknown, found::answer_unknown, found::held_nowhere,
    found::held_not_recorded, found::held_elsewhere, found::two_records, found::volume_missing,
    found::volume_unknown, found::device_missing, found::device_node_unknown,
    found::unrecorded_volume, found::device_unknown, found::devices_unlisted, found::blocked>;

role role_of(const item& i);
const char* kind_of(const item& i);
// A finding, known or unknown: anything but a note.
bool is_finding(const item& i);

// Exit statuses of kestcheck.
inline constexpr int status_agree = 0;
inline constexpr int status_findings = 1;
inline constexpr int status_incomplete = 2;
inline constexpr int status_usage = 3;

struct verdict {
    std::vector<item> items;  // file-level first, then by line, then by device
    int status() const;
    bool incomplete() const;
};

verdict decide(const check_state& state);

// The disk group a record of volume would carry: DG of /dev/zr/rdsk/DG/VOL,
// else None.
std::string disk_group_of(const std::string& volume);

}  // namespace kestcheck
