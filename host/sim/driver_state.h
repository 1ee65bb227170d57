// The substitute log driver's state: the log devices defined, each with its
// disk group, its four volume records, its 32 file-system slots and its cleaner
// word, and, for cluster log devices, the node's mastership and needs-recovery
// flag. The flags belong to the node, not to a definition: defining or removing
// the device leaves them as they are.
//
// The state is the text file R/.sim/driver, one record per line,
//     device NODE dg=DG cleaner=N
//     vol NODE INDEX PATH DEVNO
//     fs NODE SLOT NAME
//     cluster NODE master=0|1 recover=0|1
// with every text field escaped (escape_field) so that it holds no spaces.
// Every request reads and rewrites it under the exclusive lock R/.sim/driver.lock,
// so that concurrent processes see one driver. kestprint and kestsim read it
// directly.
#pragma once

#include "host/log_driver.h"
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/sim/state_file.h"

namespace kest::sim {

class sim_root;

inline constexpr std::string_view driver_state_file = "driver";
inline constexpr std::string_view driver_lock_file = "driver.lock";

inline constexpr std::size_t driver_volume_records = ks_cfg_vols;
inline constexpr std::size_t driver_fs_slots = ks_fs_slots;

// Whether a log device node is a cluster one (its path has the cluster prefix).
bool is_cluster_node(std::string_view node_path);

struct driver_volume {
    std::string path;   // as attached; empty for a free record
    devno_t devno = 0;  // the node's device number when it was attached
};

struct log_device_state {
    std::string node;  // the log device node's simulated path
    std::string dg;    // empty for none
    std::uint32_t cleaner = 0;
    std::array<driver_volume, driver_volume_records> vols;
    std::array<std::string, driver_fs_slots> fs;  // empty for a free slot

    std::size_t volumes_in_use() const;
    bool file_systems_in_use() const;
};

struct cluster_flags {
    std::string node;
    bool master = false;
    bool recover = false;  // needs a recovery request before it is mastered
};

struct driver_state {
    std::vector<log_device_state> devices;  // defined devices
    std::vector<cluster_flags> clusters;    // cluster nodes with a flag set

    log_device_state* device(std::string_view node);
    const log_device_state* device(std::string_view node) const;
    // The node's flags (all clear when none were recorded).
    cluster_flags flags(std::string_view node) const;
    void set_flags(const cluster_flags& flags);
};

// A decimal number of at most max; false for anything else (no sign, no
// blanks, no overflow).
bool parse_bounded(std::string_view text, std::uint64_t max, std::uint64_t* value);

// Text fields in state and journal lines: bytes that are spaces, controls,
// non-ASCII, '%' or ',' become %XX, so a value is one word and a list can be
// split at commas.
std::string escape_field(std::string_view text);
// The reverse; false for a malformed escape.
bool unescape_field(std::string_view text, std::string* out);

std::string format_driver_state(const driver_state& state);
bool parse_driver_state(std::string_view text, driver_state* state, std::string* error);

// The state under R; a host without a state file has no device defined.
bool load_driver_state(const sim_root& root, driver_state* state, std::string* error);
bool save_driver_state(const sim_root& root, const driver_state& state, std::string* error);

// The exclusive lock under which the state is read, changed and rewritten.
bool lock_driver(const sim_root& root, state_lock* lock, std::string* error);

// The `kestsim status` line of a defined device:
//     device NODE dg=DG vols=PATH,... fs=SLOT:NAME,... cleaner=N [master=0|1 recover=0|1]
std::string format_device_status(const driver_state& state, const log_device_state& device);

}  // namespace kest::sim
