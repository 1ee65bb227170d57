/*
 * Keeps the log driver's state as text and converts it both ways. Loading reads the whole file,
 * splits it into lines and hands each line's fields to parse_line, which fills a scratch
 * driver_state; saving formats the whole state and replaces the file. Volume and file-system lines
 * are attached to a device found by node, so a device line has to come before them. Cluster flags
 * are kept in a separate list and need no device. Loading and saving take no lock themselves, so a
 * caller that changes the state holds lock_driver's lock from before the load until after the
 * save.
 */
#include "host/sim/driver_state.h"

#include <cstdint>
#include <cstdio>

#include "host/log_driver.h"
#include "host/sim/sim_root.h"

namespace kest::sim {

bool is_cluster_node(std::string_view node_path) {
    return node_path.starts_with(ks_cluster_log_prefix);
}

bool parse_bounded(std::string_view text, std::uint64_t max, std::uint64_t* value) {
    // The bound is applied after a parse against the whole range, which cannot
    // wrap for any bound.
    std::uint64_t v = 0;
    // A failed parse or a number over the bound leaves *value untouched. With max 3, "3" is stored
    // and "4" is refused.
    if (!parse_decimal(text, UINT64_MAX, &v) || v > max) return false;
    *value = v;
    return true;
}

std::size_t log_device_state::volumes_in_use() const {
    std::size_t n = 0;
    // An empty path marks a free record, so records in use need not be adjacent.
    for (const auto& v : vols) n += v.path.empty() ? 0 : 1;
    return n;
}

bool log_device_state::file_systems_in_use() const {
    for (const auto& name : fs) {
        if (!name.empty()) return true;
    }
    return false;
}

// Linear search by exact node path. The pointer goes into the devices vector, so adding or
// removing a device can invalidate it.
log_device_state* driver_state::device(std::string_view node) {
    for (auto& d : devices) {
        if (d.node == node) return &d;
    }
    return nullptr;
}

const log_device_state* driver_state::device(std::string_view node) const {
    // The cast is sound because the other overload only searches and changes nothing; the result
    // becomes const again on return.
    return const_cast<driver_state*>(this)->device(node);
}

// Returns a copy, so changing it has no effect on the state until it is passed to set_flags. An
// unrecorded node gets a clear record that still carries its name.
cluster_flags driver_state::flags(std::string_view node) const {
    for (const auto& c : clusters) {
        if (c.node == node) return c;
    }
    cluster_flags none;
    none.node = std::string(node);
    return none;
}

// Replaces the node's record by erasing the old one and appending the new one, so a changed node
// moves to the end of the list and of the saved cluster lines.
void driver_state::set_flags(const cluster_flags& f) {
    for (auto it = clusters.begin(); it != clusters.end(); ++it) {
        if (it->node == f.node) {
            clusters.erase(it);
            // The erase invalidates the iterator, so the loop has to end here. One erase is enough
            // as long as records are added through this method, which keeps one per node.
            break;
        }
    }
    // A node with both flags clear needs no record.
    if (f.master || f.recover) clusters.push_back(f);
}

namespace {

// "key=value" with the expected key; the value unescaped.
bool keyed(std::string_view field, std::string_view key, std::string* value) {
    // The size test comes first because it keeps field[key.size()] in range. An empty value
    // passes: "dg=" has three characters against a key of two.
    if (field.size() <= key.size() || field.substr(0, key.size()) != key ||
        field[key.size()] != '=')
        return false;
    return unescape_field(field.substr(key.size() + 1), value);
}

bool keyed_number(std::string_view field, std::string_view key, std::uint64_t max,
                  std::uint64_t* value) {
    std::string text;
    return keyed(field, key, &text) && parse_bounded(text, max, value);
}

bool keyed_flag(std::string_view field, std::string_view key, bool* value) {
    std::uint64_t v = 0;
    // A bound of 1 admits just 0 and 1, so "master=2" is refused rather than read as true.
    if (!keyed_number(field, key, 1, &v)) return false;
    *value = v != 0;
    return true;
}

// Applies one record to the state. The kind and the exact field count together select the branch,
// and a refused line adds nothing.
bool parse_line(const std::vector<std::string>& f, driver_state* state) {
    if (f.size() < 2) return false;
    std::string node;
    if (!unescape_field(f[1], &node) || node.empty()) return false;
    const std::string& kind = f[0];
    if (kind == "device" && f.size() == 4) {
        // A second definition would never be found, since device() stops at the first match, so a
        // duplicate is refused.
        if (state->device(node) != nullptr) return false;
        log_device_state d;
        d.node = node;
        std::uint64_t cleaner = 0;
        // The bound makes the cast below lossless: 4294967295 fits in the 32-bit cleaner word and
        // 4294967296 is refused.
        if (!keyed(f[2], "dg", &d.dg) || !keyed_number(f[3], "cleaner", 0xffffffffu, &cleaner))
            return false;
        d.cleaner = static_cast<std::uint32_t>(cleaner);
        state->devices.push_back(std::move(d));
        return true;
    }
    if (kind == "vol" && f.size() == 5) {
        log_device_state* d = state->device(node);
        std::uint64_t index = 0;
        std::uint64_t devno = 0;
        std::string path;
        // The order matters: the device must exist and the index must be in range before
        // vols[index] is looked at. An empty path is refused because it would mark the record
        // free, and an occupied record is not overwritten.
        if (d == nullptr || !parse_bounded(f[2], driver_volume_records - 1, &index) ||
            !unescape_field(f[3], &path) || path.empty() ||
            !parse_bounded(f[4], 0xffffffffu, &devno) || !d->vols[index].path.empty())
            return false;
        d->vols[index] = {path, static_cast<devno_t>(devno)};
        return true;
    }
    if (kind == "fs" && f.size() == 4) {
        log_device_state* d = state->device(node);
        std::uint64_t slot = 0;
        std::string name;
        // Same order as for volumes: the slot is bounded before it indexes fs. With 32 slots, 31
        // is the last one accepted.
        if (d == nullptr || !parse_bounded(f[2], driver_fs_slots - 1, &slot) ||
            !unescape_field(f[3], &name) || name.empty() || !d->fs[slot].empty())
            return false;
        d->fs[slot] = name;
        return true;
    }
    if (kind == "cluster" && f.size() == 4) {
        cluster_flags c;
        c.node = node;
        // No device is looked up here, so flags can be recorded for a node that is not defined.
        if (!keyed_flag(f[2], "master", &c.master) || !keyed_flag(f[3], "recover", &c.recover))
            return false;
        // A repeated cluster line replaces the earlier one instead of being refused, and one with
        // both flags 0 leaves no record.
        state->set_flags(c);
        return true;
    }
    // Reached by an unknown kind and also by a known kind with the wrong number of fields, such as
    // a device line without its cleaner.
    return false;
}

}  // namespace

// Commas too, so that the status line's lists split at them.
std::string escape_field(std::string_view text) { return escape_text(text, ","); }

bool unescape_field(std::string_view text, std::string* out) { return unescape_text(text, out); }

// Writes each device line ahead of its vol and fs lines, the order parse_line depends on. Names
// are escaped because lines are split into fields again on reading.
std::string format_driver_state(const driver_state& state) {
    std::string text;
    for (const auto& d : state.devices) {
        const std::string node = escape_field(d.node);
        text += "device " + node + " dg=" + escape_field(d.dg) +
                " cleaner=" + std::to_string(d.cleaner) + "\n";
        // The index is written out, so gaps survive: a volume in record 2 alone comes back in
        // record 2.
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

bool parse_driver_state(std::string_view text, driver_state* state, std::string* error) {
    // Lines are applied to a scratch state that is moved out only after the last one succeeds, so
    // a malformed text leaves *state as it was.
    driver_state parsed;
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A last line without a newline is still parsed: find returns npos, substr takes all that
        // remains, and the rest becomes empty to end the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Counted before blank lines are skipped, so the number in the message matches the line in
        // the file.
        ++number;
        const auto fields = split_fields(line);
        if (fields.empty()) continue;
        if (!parse_line(fields, &parsed)) {
            if (error)
                *error = "line " + std::to_string(number) + " of the driver state is malformed";
            return false;
        }
    }
    *state = std::move(parsed);
    return true;
}

// Empty text parses to a state without devices. A parse error gets the path put in front, so the
// message names both the file and the line.
bool load_driver_state(const sim_root& root, driver_state* state, std::string* error) {
    const std::string path = root.state_path(driver_state_file);
    std::string text;
    if (!read_text_file(path, &text, error, true)) return false;
    if (!parse_driver_state(text, state, error)) {
        if (error) *error = path + ": " + *error;
        return false;
    }
    return true;
}

bool save_driver_state(const sim_root& root, const driver_state& state, std::string* error) {
    // The whole state is written, so saving one that was loaded before another process's change
    // would undo that change.
    return replace_text_file(root.state_path(driver_state_file), format_driver_state(state), error);
}

bool lock_driver(const sim_root& root, state_lock* lock, std::string* error) {
    return lock->acquire(root.state_path(driver_lock_file), error);
}

// Volumes are listed without their record index, while file systems carry their slot, as in
// "0:/mnt/a%2Cb,31:/mnt/z". Escaping the comma inside the first name keeps the list at two items.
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
    if (is_cluster_node(d.node)) {
        // A cluster node without a record prints both flags as 0, since flags() returns a clear
        // record for it.
        const cluster_flags c = state.flags(d.node);
        line += std::string(" master=") + (c.master ? "1" : "0") +
                " recover=" + (c.recover ? "1" : "0");
    }
    return line;
}

}  // namespace kest::sim
