/*
 * Makes log device nodes and edits the stored state of the simulated driver directly, one device
 * at a time. A preset checks its arguments and the node first, then most of them pass a small
 * change function to update_device, which loads the device, applies the change, saves it and
 * commits, all under one write transaction. change_device adds the rule that the device must be
 * defined already. The recovery preset works on cluster flags instead, which exist apart from any
 * definition, so it runs its own transaction. A refusal returns before the commit, with the reason
 * in error.
 */
#include "host/sim/driver_presets.h"

#include "host/sim/driver_state.h"
#include "host/sim/node_table.h"
#include "host/sim/sim_root.h"
#include "host/sim/state_db.h"
#include "host/sim/state_text.h"
#include "host/log_driver.h"

namespace kest::sim {
namespace {

// Text fields of the driver's records hold this much with their terminator.
constexpr std::size_t fs_name_bytes = sizeof(ks_fsslot::fsl_name);

// The log device node at path, which must exist.
bool find_log_device(const sim_root& root, std::string_view path, node_record* node,
                     std::string* error) {
    // The role is read only after find_node has succeeded, since node is filled in by that call.
    if (!find_node(root, path, node) || node->role != role_logdev) {
        *error = root.resolve(path) + " is not a log device node";
        return false;
    }
    return true;
}

// Runs change on the driver's state of a log device node in one write
// transaction and records the result: change(state, found) is told whether
// the driver defines the device, and returns false with a message to refuse.
template <class function>
bool update_device(const sim_root& root, std::string_view node, std::string* error,
                   function&& change) {
    node_record rec;
    if (!find_log_device(root, node, &rec, error)) return false;
    // The write transaction opens before the device is read, so the read, the change and the save
    // belong together. find_device and save_device open transactions of their own inside this one.
    transaction t(root, transaction::mode::write);
    if (!t.ok(error)) return false;
    log_device_state d;
    bool found = false;
    if (!find_device(root, rec.path, &d, &found, error)) return false;
    // find_device leaves d alone when there is no row, so the node must be set here: save_device
    // uses it as the key and the callers' messages print it.
    if (!found) d.node = rec.path;  // the rest of d stays as it was made
    if (!change(d, found) || !save_device(root, d, error)) return false;
    if (!t.commit()) {
        *error = t.error();
        return false;
    }
    return true;
}

// update_device for a device the driver defines already.
template <class function>
bool change_device(const sim_root& root, std::string_view node, std::string* error,
                   function&& change) {
    return update_device(root, node, error, [&](log_device_state& d, bool found) {
        if (!found) {
            *error = d.node + " is not defined (driver define " + d.node + ")";
            return false;
        }
        return change(d);
    });
}

}  // namespace

// Matches on the full path, then takes what follows the prefix as the minor: "czrlog12" leaves the
// digits "12" and gives major 242, minor 12. The outputs are written only on success.
bool log_device_node(std::string_view name, std::string* path, devno_t* major, devno_t* minor) {
    const std::string full = ks_log_device_dir + std::string(name);
    const std::string_view view = full;
    std::string_view digits;
    devno_t maj = 0;
    if (view.starts_with(ks_cluster_log_prefix)) {
        // sizeof counts the literal's terminator, hence the minus one.
        digits = view.substr(sizeof ks_cluster_log_prefix - 1);
        maj = cluster_log_device_major;
    } else if (view.starts_with(ks_local_log_prefix)) {
        digits = view.substr(sizeof ks_local_log_prefix - 1);
        maj = log_device_major;
    } else {
        return false;
    }
    std::uint64_t value = 0;
    // Setting every bit of a devno_t and taking its minor part gives the largest minor, so the
    // cast below cannot lose digits.
    if (!parse_bounded(digits, host::dev_minor(~devno_t{0}), &value)) return false;
    *path = full;
    *major = maj;
    *minor = static_cast<devno_t>(value);
    return true;
}

bool make_log_device(const sim_root& root, std::string_view name, std::string* error) {
    node_record node;
    if (!log_device_node(name, &node.path, &node.major, &node.minor)) {
        *error = "'" + std::string(name) +
                 "' is not a log device name (zrlog or czrlog and a number up to " +
                 std::to_string(host::dev_minor(~devno_t{0})) + ")";
        return false;
    }
    node.type = 'c';
    node.role = std::string(role_logdev);
    return add_node(root, std::move(node), error);
}

bool preset_define(const sim_root& root, std::string_view node, std::string_view dg,
                   std::string* error) {
    // A field must also hold a terminator, so a name of exactly ks_field_bytes characters is
    // refused already.
    if (dg.size() >= ks_field_bytes) {
        *error = "disk group '" + std::string(dg) + "' is longer than " +
                 std::to_string(ks_field_bytes - 1) + " characters";
        return false;
    }
    // Refusing a defined device keeps its volumes and file systems from being replaced. A new one
    // starts with those empty and a cleaner word of 0.
    return update_device(root, node, error, [&](log_device_state& d, bool found) {
        if (found) {
            *error = d.node + " is defined already";
            return false;
        }
        d.dg = std::string(dg);
        return true;
    });
}

bool preset_attach(const sim_root& root, std::string_view node, std::string_view volume,
                   std::string* error) {
    node_record vol;
    if (!find_node(root, volume, &vol) || (vol.role != role_volume && vol.role != role_slice)) {
        *error = root.resolve(volume) + " is not a volume or slice node";
        return false;
    }
    if (vol.path.size() >= ks_field_bytes) {
        *error = vol.path + " is longer than " + std::to_string(ks_field_bytes - 1) + " characters";
        return false;
    }
    return change_device(root, node, error, [&](log_device_state& d) {
        // The owner may be this same device, so attaching a volume twice is refused too. The
        // lookup runs inside update_device's write transaction, together with the save that
        // depends on it.
        std::string owner;
        if (!device_holding(root, vol.path, &owner, error)) return false;
        if (!owner.empty()) {
            *error = vol.path + " is attached to " + owner + " already";
            return false;
        }
        // Takes the lowest free record: with 0 and 2 in use, the volume goes into 1. The device
        // number is the node's at this moment and is stored with the path.
        for (auto& v : d.vols) {
            if (v.path.empty()) {
                v = {vol.path, vol.rdev()};
                return true;
            }
        }
        *error = d.node + " has four volumes attached already";
        return false;
    });
}

bool preset_fs(const sim_root& root, std::string_view node, unsigned slot, std::string_view name,
               std::string* error) {
    if (slot >= driver_fs_slots) {
        *error = "file-system slot " + std::to_string(slot) + " is not 0 to " +
                 std::to_string(driver_fs_slots - 1);
        return false;
    }
    // An empty name would mark the slot as free, so it is refused here. A name already in the slot
    // is replaced.
    if (name.empty() || name.size() >= fs_name_bytes) {
        *error = "a file-system name has 1 to " + std::to_string(fs_name_bytes - 1) + " characters";
        return false;
    }
    return change_device(root, node, error, [&](log_device_state& d) {
        d.fs[slot] = std::string(name);
        return true;
    });
}

// Needs only the node, not a defined device, because the flags are kept by node path.
bool preset_recover_needed(const sim_root& root, std::string_view node, std::string* error) {
    node_record rec;
    if (!find_log_device(root, node, &rec, error)) return false;
    if (!is_cluster_node(rec.path)) {
        *error = rec.path + " is not a cluster log device";
        return false;
    }
    transaction t(root, transaction::mode::write);
    cluster_flags f;
    if (!t.ok() || !find_flags(root, rec.path, &f, error)) {
        if (!t.ok()) *error = t.error();
        return false;
    }
    // Only recover changes; master keeps the value find_flags read. Where no flags were recorded,
    // find_flags has still filled in the node, so save_flags has its key.
    f.recover = true;
    if (!save_flags(root, f, error)) return false;
    if (!t.commit()) {
        *error = t.error();
        return false;
    }
    return true;
}

bool preset_cleaner(const sim_root& root, std::string_view node, std::uint32_t value,
                    std::string* error) {
    return change_device(root, node, error, [&](log_device_state& d) {
        d.cleaner = value;
        return true;
    });
}

}  // namespace kest::sim
