/*
 * Holds the driver's state in memory and moves it to and from the state database, either whole or
 * one device or node at a time. A device is spread over three tables, which save_device writes
 * together and load_slots helps to read back; cluster flags sit in a fourth table and outlive the
 * device. An empty path or name means a free slot, and free slots are neither stored nor printed.
 * Functions that touch several tables open a transaction, and those that save call each other
 * inside an outer one. The format functions turn the loaded state into lines of text.
 */
#include "host/sim/driver_state.h"

#include <cstdint>
#include <cstdio>

#include "host/log_driver.h"
#include "host/sim/sim_root.h"
#include "host/sim/state_db.h"
#include "host/sim/state_text.h"

namespace kest::sim {

// The prefix covers the device directory as well, so this needs a full node path; a bare "czrlog0"
// does not match.
bool is_cluster_node(std::string_view node_path) {
    return node_path.starts_with(ks_cluster_log_prefix);
}

// With a max of 255, "300" parses but fails the comparison, and value is left as it was.
bool parse_bounded(std::string_view text, std::uint64_t max, std::uint64_t* value) {
    // The bound is applied after a parse against the whole range, which cannot
    // wrap for any bound.
    std::uint64_t v = 0;
    if (!parse_decimal(text, UINT64_MAX, &v) || v > max) return false;
    *value = v;
    return true;
}

std::size_t log_device_state::volumes_in_use() const {
    std::size_t n = 0;
    for (const auto& v : vols) n += v.path.empty() ? 0 : 1;
    return n;
}

bool log_device_state::file_systems_in_use() const {
    for (const auto& name : fs) {
        if (!name.empty()) return true;
    }
    return false;
}

// The pointer leads into the devices vector, so adding or removing devices can invalidate it.
log_device_state* driver_state::device(std::string_view node) {
    for (auto& d : devices) {
        if (d.node == node) return &d;
    }
    return nullptr;
}

// The other overload only searches, so casting const away here modifies nothing, and the result is
// const again.
const log_device_state* driver_state::device(std::string_view node) const {
    return const_cast<driver_state*>(this)->device(node);
}

// Returns a copy with the node filled in even when nothing was recorded, so the caller can set a
// flag and pass it to set_flags.
cluster_flags driver_state::flags(std::string_view node) const {
    for (const auto& c : clusters) {
        if (c.node == node) return c;
    }
    cluster_flags none;
    none.node = std::string(node);
    return none;
}

// The old record is erased and the new one appended, so a changed node moves to the end of the
// list. The loop must stop after erase, which invalidates the iterator.
void driver_state::set_flags(const cluster_flags& f) {
    for (auto it = clusters.begin(); it != clusters.end(); ++it) {
        if (it->node == f.node) {
            clusters.erase(it);
            break;
        }
    }
    // A node with both flags clear needs no record.
    if (f.master || f.recover) clusters.push_back(f);
}

namespace {

// Returns false so that callers can end with "ok || failed(db, error)" and fill in the message
// only on failure.
bool failed(const state_db& db, std::string* error) {
    *error = db.error();
    return false;
}

// The volume records and file-system slots of a device, read into it.
bool load_slots(state_db& db, log_device_state* d, std::string* error) {
    statement vols = db.prepare("SELECT slot, path, devno FROM driver_volume WHERE node = ?1");
    vols.bind(1, d->node);
    while (vols.row()) {
        // A negative slot becomes a huge unsigned number here, so the single comparison below
        // rejects it along with those past the end.
        const auto slot = static_cast<std::size_t>(vols.integer(0));
        if (slot < d->vols.size())
            d->vols[slot] = {vols.text(1), static_cast<devno_t>(vols.integer(2))};
    }
    // row() returns false both at the end of the rows and on an error; only failed() tells them
    // apart.
    if (vols.failed()) return failed(db, error);
    statement fs = db.prepare("SELECT slot, name FROM driver_fs WHERE node = ?1");
    fs.bind(1, d->node);
    while (fs.row()) {
        const auto slot = static_cast<std::size_t>(fs.integer(0));
        if (slot < d->fs.size()) d->fs[slot] = fs.text(1);
    }
    return !fs.failed() || failed(db, error);
}

}  // namespace

// Commas too, so that the status line's lists split at them.
std::string escape_field(std::string_view text) { return escape_text(text, ","); }

bool unescape_field(std::string_view text, std::string* out) { return unescape_text(text, out); }

// Skipped slots do not renumber the rest: volumes in records 0 and 2 print with indexes 0 and 2.
// Each field is escaped because blanks separate the words of a line.
std::string format_driver_state(const driver_state& state) {
    std::string text;
    for (const auto& d : state.devices) {
        const std::string node = escape_field(d.node);
        text += "device " + node + " dg=" + escape_field(d.dg) +
                " cleaner=" + std::to_string(d.cleaner) + "\n";
        for (std::size_t i = 0; i < d.vols.size(); ++i) {
            if (d.vols[i].path.empty()) continue;
            text += "vol " + node + " " + std::to_string(i) + " " + escape_field(d.vols[i].path) +
                    " " + std::to_string(d.vols[i].devno) + "\n";
        }
        for (std::size_t i = 0; i < d.fs.size(); ++i) {
            if (d.fs[i].empty()) continue;
            text += "fs " + node + " " + std::to_string(i) + " " + escape_field(d.fs[i]) + "\n";
        }
    }
    for (const auto& c : state.clusters) {
        text += "cluster " + escape_field(c.node) + " master=" + (c.master ? "1" : "0") +
                " recover=" + (c.recover ? "1" : "0") + "\n";
    }
    return text;
}

bool load_driver_state(const sim_root& root, driver_state* state, std::string* error) {
    // A single read transaction spans all the queries, so devices, slots and flags come from the
    // same state.
    transaction t(root, transaction::mode::read);
    if (!t.ok(error)) return false;
    driver_state result;
    // The rowid order is the order of definition, because save_device updates an existing row in
    // place.
    statement devices = t.db().prepare("SELECT node, dg, cleaner FROM log_device ORDER BY rowid");
    while (devices.row()) {
        log_device_state d;
        d.node = devices.text(0);
        d.dg = devices.text(1);
        d.cleaner = static_cast<std::uint32_t>(devices.integer(2));
        result.devices.push_back(std::move(d));
    }
    if (devices.failed()) return failed(t.db(), error);
    for (auto& d : result.devices) {
        if (!load_slots(t.db(), &d, error)) return false;
    }
    statement flags =
        t.db().prepare("SELECT node, master, recover FROM cluster_flags ORDER BY rowid");
    while (flags.row()) {
        result.clusters.push_back({flags.text(0), flags.integer(1) != 0, flags.integer(2) != 0});
    }
    if (flags.failed()) return failed(t.db(), error);
    *state = std::move(result);
    return t.commit() || failed(t.db(), error);
}

bool save_driver_state(const sim_root& root, const driver_state& state, std::string* error) {
    transaction t(root, transaction::mode::write);
    if (!t.ok(error)) return false;
    // All tables are emptied before anything is saved. If a volume moved from one device to
    // another, saving its new holder first would otherwise collide with the old holder's row, as
    // resolved paths are unique. Inserting into empty tables also makes the vector's order the
    // order of definition.
    for (const char* sql : {"DELETE FROM log_device", "DELETE FROM driver_volume",
                            "DELETE FROM driver_fs", "DELETE FROM cluster_flags"}) {
        if (!t.db().prepare(sql).run()) return failed(t.db(), error);
    }
    for (const auto& d : state.devices) {
        if (!save_device(root, d, error)) return false;
    }
    for (const auto& c : state.clusters) {
        if (!save_flags(root, c, error)) return false;
    }
    return t.commit() || failed(t.db(), error);
}

// A missing device is no error: the result is true with *found false, and *device is not touched.
// It is assigned only once its slots have loaded as well.
bool find_device(const sim_root& root, std::string_view node, log_device_state* device,
                 bool* found, std::string* error) {
    transaction t(root, transaction::mode::read);
    if (!t.ok(error)) return false;
    statement q = t.db().prepare("SELECT dg, cleaner FROM log_device WHERE node = ?1");
    *found = q.bind(1, node).row();
    if (q.failed()) return failed(t.db(), error);
    if (*found) {
        log_device_state d;
        d.node = std::string(node);
        d.dg = q.text(0);
        d.cleaner = static_cast<std::uint32_t>(q.integer(1));
        if (!load_slots(t.db(), &d, error)) return false;
        *device = std::move(d);
    }
    return t.commit() || failed(t.db(), error);
}

// The rows for volumes and file systems are replaced as a whole: all of the node's are deleted,
// then one is inserted for each slot in use. A slot emptied in d thus disappears from the tables
// instead of coming back at the next load.
bool save_device(const sim_root& root, const log_device_state& d, std::string* error) {
    transaction t(root, transaction::mode::write);
    if (!t.ok(error)) return false;
    state_db& db = t.db();
    // An upsert keeps a defined device's place in the order of definition.
    statement device = db.prepare(
        "INSERT INTO log_device (node, dg, cleaner) VALUES (?1, ?2, ?3) "
        "ON CONFLICT (node) DO UPDATE SET dg = excluded.dg, cleaner = excluded.cleaner");
    statement clear_vols = db.prepare("DELETE FROM driver_volume WHERE node = ?1");
    statement clear_fs = db.prepare("DELETE FROM driver_fs WHERE node = ?1");
    if (!device.bind(1, d.node).bind(2, d.dg).bind(3, d.cleaner).run() ||
        !clear_vols.bind(1, d.node).run() || !clear_fs.bind(1, d.node).run()) {
        return failed(db, error);
    }
    for (std::size_t i = 0; i < d.vols.size(); ++i) {
        if (d.vols[i].path.empty()) continue;
        statement vol = db.prepare(
            "INSERT INTO driver_volume (node, slot, path, resolved, devno) "
            "VALUES (?1, ?2, ?3, ?4, ?5)");
        // The array index is stored as the slot, so load_slots puts the volume back into the same
        // record. The resolved path is what device_holding searches by.
        vol.bind(1, d.node)
            .bind(2, static_cast<std::int64_t>(i))
            .bind(3, d.vols[i].path)
            .bind(4, root.resolve(d.vols[i].path))
            .bind(5, d.vols[i].devno);
        // A volume that another device holds breaks the uniqueness of the resolved path and fails
        // here, before the commit.
        if (!vol.run()) return failed(db, error);
    }
    for (std::size_t i = 0; i < d.fs.size(); ++i) {
        if (d.fs[i].empty()) continue;
        statement fs = db.prepare("INSERT INTO driver_fs (node, slot, name) VALUES (?1, ?2, ?3)");
        if (!fs.bind(1, d.node).bind(2, static_cast<std::int64_t>(i)).bind(3, d.fs[i]).run())
            return failed(db, error);
    }
    return t.commit() || failed(db, error);
}

// Deleting a node that has no rows succeeds, so erasing an undefined device is not an error.
bool erase_device(const sim_root& root, std::string_view node, std::string* error) {
    transaction t(root, transaction::mode::write);
    if (!t.ok(error)) return false;
    for (const char* sql : {"DELETE FROM log_device WHERE node = ?1",
                            "DELETE FROM driver_volume WHERE node = ?1",
                            "DELETE FROM driver_fs WHERE node = ?1"}) {
        statement drop = t.db().prepare(sql);
        if (!drop.bind(1, node).run()) return failed(t.db(), error);
    }
    return t.commit() || failed(t.db(), error);
}

// The return value tells only whether the lookup worked; whether a device was found shows in
// *node, which is empty if not. The path must be resolved by the caller, since it is compared as
// given.
bool device_holding(const sim_root& root, std::string_view resolved_volume, std::string* node,
                    std::string* error) {
    state_db* db = state_db::of(root, error);
    if (db == nullptr) return false;
    statement q = db->prepare("SELECT node FROM driver_volume WHERE resolved = ?1");
    if (q.bind(1, resolved_volume).row()) {
        *node = q.text(0);
        return true;
    }
    node->clear();
    return !q.failed() || failed(*db, error);
}

bool find_flags(const sim_root& root, std::string_view node, cluster_flags* flags,
                std::string* error) {
    state_db* db = state_db::of(root, error);
    if (db == nullptr) return false;
    statement q = db->prepare("SELECT master, recover FROM cluster_flags WHERE node = ?1");
    *flags = cluster_flags{};
    // Set before the query, so that a node without a row yields clear flags under its own name,
    // ready for save_flags.
    flags->node = std::string(node);
    if (q.bind(1, node).row()) {
        flags->master = q.integer(0) != 0;
        flags->recover = q.integer(1) != 0;
        return true;
    }
    return !q.failed() || failed(*db, error);
}

// Opens no transaction of its own; callers that read the flags first hold one around both steps.
// Replacing a row deletes it and inserts a new one, so a changed node goes last in rowid order, as
// in set_flags.
bool save_flags(const sim_root& root, const cluster_flags& f, std::string* error) {
    state_db* db = state_db::of(root, error);
    if (db == nullptr) return false;
    // A node with both flags clear needs no row.
    statement q = f.master || f.recover
                      ? db->prepare("INSERT OR REPLACE INTO cluster_flags (node, master, recover) "
                                    "VALUES (?1, ?2, ?3)")
                      : db->prepare("DELETE FROM cluster_flags WHERE node = ?1");
    q.bind(1, f.node);
    // The DELETE has only the node parameter, so the flags are bound for the INSERT alone.
    if (f.master || f.recover) q.bind(2, f.master ? 1 : 0).bind(3, f.recover ? 1 : 0);
    return q.run() || failed(*db, error);
}

// Volumes are listed without their record numbers, while file systems keep their slots: names a
// and b in slots 0 and 5 give "fs=0:a,5:b". With nothing in use, the lists are empty but their
// keys still appear.
std::string format_device_status(const driver_state& state, const log_device_state& d) {
    std::string vols;
    for (const auto& v : d.vols) {
        if (v.path.empty()) continue;
        if (!vols.empty()) vols += ',';
        vols += escape_field(v.path);
    }
    std::string fs;
    for (std::size_t i = 0; i < d.fs.size(); ++i) {
        if (d.fs[i].empty()) continue;
        if (!fs.empty()) fs += ',';
        fs += std::to_string(i) + ":" + escape_field(d.fs[i]);
    }
    std::string line = "device " + escape_field(d.node) + " dg=" + escape_field(d.dg) +
                       " vols=" + vols + " fs=" + fs + " cleaner=" + std::to_string(d.cleaner);
    // The flags come from state, not from d, and a cluster node without a record shows both as 0.
    if (is_cluster_node(d.node)) {
        const cluster_flags c = state.flags(d.node);
        line += std::string(" master=") + (c.master ? "1" : "0") +
                " recover=" + (c.recover ? "1" : "0");
    }
    return line;
}

}  // namespace kest::sim
