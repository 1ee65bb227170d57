// The substitute log driver's state: the log devices defined, each with its
// disk group, its four volume records, its 32 file-system slots and its cleaner
// word, and, for cluster log devices, the node's mastership and needs-recovery
// flag. The flags belong to the node, not to a definition: defining or removing
// the device leaves them as they are.
//
// The state is kept in the host's state database (state_db.h): the tables
// `log_device` (NODE, DG, CLEANER; in the order defined), `driver_volume`
// (NODE, SLOT 0 to 3, PATH as attached, RESOLVED the path resolved inside R,
// unique, DEVNO), `driver_fs` (NODE, SLOT 0 to 31, NAME) and `cluster_flags`
// (NODE, MASTER, RECOVER; a node with both clear has no row). Every request
// reads and changes one device in one write transaction, so that concurrent
// processes see one driver; which device holds a volume is an indexed lookup.
// kestprint and kestsim read the state directly.
#pragma once

#include "host/log_driver.h"
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace kest::sim {

class sim_root;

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

// The whole state, as `kestsim status` and `kestsim dump` show it.
struct driver_state {
    std::vector<log_device_state> devices;  // defined devices, in the order defined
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

// Text fields in status and dump lines: bytes that are spaces, controls,
// non-ASCII, '%' or ',' become %XX, so a value is one word and a list can be
// split at commas.
std::string escape_field(std::string_view text);
// The reverse; false for a malformed escape.
bool unescape_field(std::string_view text, std::string* out);

// The text of the whole state, one record a line:
//     device NODE dg=DG cleaner=N
//     vol NODE INDEX PATH DEVNO
//     fs NODE SLOT NAME
//     cluster NODE master=0|1 recover=0|1
std::string format_driver_state(const driver_state& state);

// The whole state; a host where no device was ever defined has none.
bool load_driver_state(const sim_root& root, driver_state* state, std::string* error);
// Replaces the whole state (for tests and set-ups that start a driver afresh).
bool save_driver_state(const sim_root& root, const driver_state& state, std::string* error);

// The defined device at node; *found tells whether there is one. False with a
// message when the state cannot be read.
bool find_device(const sim_root& root, std::string_view node, log_device_state* device,
                 bool* found, std::string* error);
// Records a device (defined anew or changed): its disk group, cleaner word,
// volume records and file-system slots. A volume path is kept resolved beside
// the path as attached; a volume held by another device is refused.
bool save_device(const sim_root& root, const log_device_state& device, std::string* error);
// Forgets a device (its cluster flags stay).
bool erase_device(const sim_root& root, std::string_view node, std::string* error);
// The node of the device that holds the volume at a resolved path; empty when
// none does.
bool device_holding(const sim_root& root, std::string_view resolved_volume, std::string* node,
                    std::string* error);
// The node's cluster flags (all clear when none were recorded), and their change.
bool find_flags(const sim_root& root, std::string_view node, cluster_flags* flags,
                std::string* error);
bool save_flags(const sim_root& root, const cluster_flags& flags, std::string* error);

// The `kestsim status` line of a defined device:
//     device NODE dg=DG vols=PATH,... fs=SLOT:NAME,... cleaner=N [master=0|1 recover=0|1]
std::string format_device_status(const driver_state& state, const log_device_state& device);

}  // namespace kest::sim
