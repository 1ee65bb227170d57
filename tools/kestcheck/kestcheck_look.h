// What a check looks at, gathered before anything is decided: the names
// beside the configuration file, the records of the file the commands would
// read, whether the nodes the records name exist, and the driver's answers.
#pragma once

#include "tools/kestcheck/kestcheck_config_scan.h"
#include "tools/kestcheck/kestcheck_driver.h"
#include "tools/kestcheck/kestcheck_files.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kestcheck {

// Which file the records come from.
enum class source {
    none,    // no file the commands would read, or it could not be read
    config,  // /etc/kest/config
    backup,  // /etc/kest/config.bak, while the configuration file is missing
};

// What was learnt about one record (scan.records[i] has views[i]).
struct record_view {
    bool kept = true;      // its log device is local, so cleaning keeps it
    volume_answer driver;  // where the driver binds its volume
    name_look volume_node; // kept records only
    std::size_t device = 0;  // kept records: its log device in check_state::devices
};

// A local log device that kept records name.
struct device_view {
    std::string path;
    bool recorded = true;  // a kept record names it; else only its node was found
    name_look node;
    bool asked = false;  // the node is there and the driver was asked
    device_answer answer;
};

struct check_state {
    // A running command held the lock when the check began or when it
    // ended: the state seen may be one the run passes through, so nothing
    // else is decided from it. holder is the lock as last seen.
    bool in_progress = false;
    lock_look holder;
    lock_look lock_after;  // the look at the lock once all else was gathered
    files_look files;
    source read_from = source::none;
    int read_err = 0;  // the file could not be read: why (and no records then)
    config_scan scan;
    std::vector<record_view> views;
    bool driver_asked = false;  // there were records to ask about
    int admin_err = 0;          // the admin device could not be opened: why
    int admin_close_err = 0;
    // The local log devices that kept records name, in order of first
    // appearance, then those whose nodes alone are there, by name.
    std::vector<device_view> devices;
    int devices_unlisted_err = 0;  // the log device directory could not be read: why
};

// Whether cleaning keeps a record of this log device: the commands drop every
// record whose device is not a local log device.
bool is_local_device(const std::string& dev);

// Whether a name of the log device directory is that of a local log device
// node: "zrlog" and the decimal digits of 1 to 31.
bool local_log_node_name(const std::string& name);

// Looks at everything; writes nothing, takes no lock. A lock that a running
// command holds, before the look or after it, stops it (in_progress).
void gather(check_state* state);

// Gathers while no command runs: a check that finds a run in progress looks
// again after pause, in as many rounds as a run looks at the lock before it
// gives up on it, and stays in_progress only if every round found one.
void gather_between_runs(check_state* state, const std::function<void()>& pause);

}  // namespace kestcheck
