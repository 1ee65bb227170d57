// What a sweep compares after each run on a simulated host: the configuration
// file and its backup, the other names of /etc/kest, and the bindings the
// substitute driver holds.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kest::test::sweep {

// One binding of the configuration file; an empty disk group is "None" there.
struct record {
    std::string dg, dev, log;
    bool attached = false;
    bool operator==(const record&) const = default;
};

// A defined log device of the driver.
struct device_state {
    std::string dg;
    std::set<std::string> vols;
    bool fs_in_use = false;
    bool operator==(const device_state&) const = default;
};
using driver_devices = std::map<std::string, device_state>;  // by node path

struct world {
    bool has_config = false;
    std::string config;   // the file's bytes
    bool parses = false;  // every line a comment, an empty line or a record
    std::vector<record> records;
    bool has_backup = false;
    std::string backup;  // config.bak's bytes
    // The names of /etc/kest other than config; a private lock file of any
    // process is shown as "config.lock.#".
    std::set<std::string> names;
    driver_devices driver;

    // The device that holds vol, or "".
    std::string holder(const std::string& vol) const;
    bool holds(const std::string& dev, const std::string& vol) const;
};

// The bindings the driver holds, as (device, volume) pairs.
std::set<std::pair<std::string, std::string>> bindings(const driver_devices& devices);

// The state of the simulated host at root (a real directory). Fails the
// test when the driver's state cannot be read.
world read_world(const std::string& root);

// The records of a configuration text as the command reads it; false when a
// line is neither a comment, an empty line nor a record of four fields whose
// fourth is yes or no.
bool parse_config(const std::string& text, std::vector<record>* records);

// The file as the writer writes it: its header lines, then one line per record.
std::string written_config(const std::vector<std::string>& header,
                           const std::vector<record>& records);

// The first count lines of a text, each with its newline.
std::vector<std::string> first_lines(const std::string& text, std::size_t count);

// The name a private lock file of any process is shown under.
inline constexpr const char* private_lock_name = "config.lock.#";

// Readable forms for failure messages.
std::string describe(const std::vector<record>& records);
std::string describe(const driver_devices& devices);
std::string describe(const std::set<std::string>& names);

}  // namespace kest::test::sweep
