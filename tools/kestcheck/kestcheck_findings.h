// What a check concludes from what it gathered: findings (states the commands
// do not explain, each with its mend), notes (harmless or passing states), and
// unknowns (answers that could not be had; they are findings too, and make
// the check incomplete).
#pragma once

#include "tools/kestcheck/kestcheck_look.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestcheck {

enum class item_kind { finding, note };

enum class item_code {
    // The configuration file and the names beside it.
    config_unknown,         // err
    config_unreadable,      // path, err
    config_other,           //
    config_missing_backup,  //
    backup_left,            //
    name_unknown,           // path, err
    fresh_left,             //
    lock_unknown,           // err
    lock_short,             // number: its bytes
    lock_no_process,        // number: pid, path: command
    lock_ended,             // number: pid, path: command
    lock_command,           // number: pid, path: the process's name
    lock_foreign,           // number: pid, path: the process's name
    lock_name_unknown,      // number: pid, err
    lock_name_failed,       // number: pid, err
    holder_unknown,         // path: the lock or private file, number: pid, err
    directory_unknown,      // err
    private_ended,          // path
    private_running,        // path, number: pid
    // Lines the commands' reader refuses or takes apart.
    refused_fields,         // line
    refused_long_field,     // line
    refused_nul,            // line
    refused_state,          // line, path: the fourth field
    refused_piece,          // line, number: column, number2: the commands' message
    split_line,             // line, number: column
    repeated_binding,       // line, line2: the first line
    // Records against the nodes and the driver.
    dropped_record,         // line, path: device
    driver_unknown,         // err (the admin device does not open)
    answer_unknown,         // line, path: volume, err
    held_nowhere,           // line, path: volume, path2: device
    held_not_recorded,      // line, path: volume, path2: device, lines: the others marked not attached
    held_elsewhere,         // line, path: volume, path2: driver's device, path3: record's device
    two_records,            // line, line2, path: volume
    volume_missing,         // line, path: volume
    volume_unknown,         // line, path: volume, err
    device_missing,         // line, path: device
    device_node_unknown,    // path: device, err
    unrecorded_volume,      // path: device, path2: volume, path3: its disk group as a record spells it
    device_unknown,         // path: device, err
    devices_unlisted,       // err (the log device directory cannot be read)
    // Closing words.
    blocked,                //
};

struct item {
    item_kind kind = item_kind::finding;
    item_code code = item_code::config_unknown;
    bool incomplete = false;  // an answer the check needed is missing
    int line = 0;
    int line2 = 0;
    std::int64_t number = 0;
    std::int64_t number2 = 0;
    int err = 0;
    std::string path;
    std::string path2;
    std::string path3;
    std::vector<int> lines;
};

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
