/*
 * Converts the volume database between its text file and the volume_db structure, and answers
 * lookups and status lines from that structure. Loading reads the whole file and parses it line by
 * line into a fresh database, which replaces the caller's only once every record has proved good;
 * saving formats everything and replaces the file. Attributes pass through volume_record::set both
 * when parsed and when changed, which gives them their order. Neither load nor save takes the
 * lock, so a caller that changes the database holds lock_volume_db from before the load until
 * after the save.
 */
#include "host/sim/volume_db.h"

#include <algorithm>

#include "host/sim/node_table.h"
#include "host/sim/sim_root.h"

namespace kest::sim {
namespace {

// The place of a known attribute among the first ones, or the count of them
// for any other name.
std::size_t attribute_rank(std::string_view name) {
    // "putil1" gives 1, "colour" gives 3, which sorts behind every known name.
    std::size_t i = 0;
    while (i < std::size(volume_attributes) && volume_attributes[i] != name) ++i;
    return i;
}

std::string line_error(std::size_t line_no, std::string_view what) {
    return std::string(volumes_file) + " line " + std::to_string(line_no) + ": " +
           std::string(what);
}

// One "volume" line (fields already split); false with the reason.
bool parse_volume(const std::vector<std::string>& f, volume_record* rec, std::string* why) {
    // The count includes the word "volume" itself in f[0]; attributes, if there are any, start at
    // f[7].
    if (f.size() < 7) {
        *why = "a volume record has at least 7 fields";
        return false;
    }
    if (!unescape_volume_text(f[1], &rec->dg) || !unescape_volume_text(f[2], &rec->name) ||
        rec->dg.empty() || rec->name.empty()) {
        *why = "malformed disk group or volume name";
        return false;
    }
    // Parsed in 64 bits against a limit first, so that an oversized number is refused rather than
    // cut short by the casts to devno_t below.
    std::uint64_t bmaj = 0, rmaj = 0, minor = 0, length = 0;
    if (!parse_decimal(f[3], max_major, &bmaj) || !parse_decimal(f[4], max_major, &rmaj) ||
        !parse_decimal(f[5], max_minor, &minor) || !parse_decimal(f[6], UINT64_MAX, &length)) {
        *why = "malformed device number or length";
        return false;
    }
    rec->block_major = static_cast<devno_t>(bmaj);
    rec->raw_major = static_cast<devno_t>(rmaj);
    rec->minor = static_cast<devno_t>(minor);
    rec->length = length;
    for (std::size_t i = 7; i < f.size(); ++i) {
        // The first '=' ends the name, since one inside a name or value is written as %3D.
        std::size_t eq = f[i].find('=');
        std::string name, value;
        if (eq == std::string::npos || !unescape_volume_text(f[i].substr(0, eq), &name) ||
            name.empty() || !unescape_volume_text(f[i].substr(eq + 1), &value)) {
            *why = "malformed attribute '" + f[i] + "'";
            return false;
        }
        // set would silently replace the earlier value, so a repeated name has to be caught before
        // it. An empty value such as "putil1=" is accepted and stores nothing.
        for (const auto& [n, v] : rec->attributes) {
            if (n == name) {
                *why = "attribute " + name + " given twice";
                return false;
            }
        }
        rec->set(name, value);
    }
    return true;
}

}  // namespace

bool is_volume_attribute(std::string_view name) {
    return attribute_rank(name) < std::size(volume_attributes);
}

std::string volume_record::block_path() const {
    return std::string(volume_block_dir) + "/" + dg + "/" + name;
}

std::string volume_record::raw_path() const {
    return std::string(volume_raw_dir) + "/" + dg + "/" + name;
}

std::string volume_record::get(std::string_view attribute) const {
    for (const auto& [n, v] : attributes) {
        if (n == attribute) return v;
    }
    return {};
}

// Replacing a value leaves the attribute at its place; only a new name is inserted. Removing an
// absent attribute does nothing.
void volume_record::set(std::string_view attribute, std::string_view value) {
    auto it = std::find_if(attributes.begin(), attributes.end(),
                           [&](const auto& a) { return a.first == attribute; });
    if (value.empty()) {
        if (it != attributes.end()) attributes.erase(it);
        return;
    }
    if (it != attributes.end()) {
        it->second = value;
        return;
    }
    // The known attributes keep their order at the front; others follow in
    // the order they were first set.
    std::size_t rank = attribute_rank(attribute);
    // With putil2 and colour present, putil1 (rank 1) stops at putil2 (rank 2) and goes in before
    // it. Other names rank 3, so the search also stops at the first of them.
    auto at = attributes.begin();
    if (rank < std::size(volume_attributes)) {
        while (at != attributes.end() && attribute_rank(at->first) < rank) ++at;
    } else {
        at = attributes.end();
    }
    attributes.emplace(at, std::string(attribute), std::string(value));
}

bool volume_db::has_disk_group(std::string_view dg) const {
    return std::find(disk_groups.begin(), disk_groups.end(), dg) != disk_groups.end();
}

// The pointer leads into the volumes vector, so adding or removing a volume can invalidate it.
// Null when no volume matches both names.
volume_record* volume_db::find(std::string_view dg, std::string_view name) {
    for (auto& v : volumes) {
        if (v.dg == dg && v.name == name) return &v;
    }
    return nullptr;
}

// Shares the search of the other overload, which changes nothing itself; the result is const again
// for the caller.
const volume_record* volume_db::find(std::string_view dg, std::string_view name) const {
    return const_cast<volume_db*>(this)->find(dg, name);
}

const volume_record* volume_db::find_block(devno_t devno) const {
    for (const auto& v : volumes) {
        if (v.block_devno() == devno) return &v;
    }
    return nullptr;
}

// Does not look for a volume of the same name. Callers check with find first, because
// parse_volume_db refuses a file that holds a duplicate.
void volume_db::add(volume_record record) {
    if (!has_disk_group(record.dg)) disk_groups.push_back(record.dg);
    volumes.push_back(std::move(record));
}

// '=' too, so that an attribute's name ends at the first one.
std::string escape_volume_text(std::string_view text) { return escape_text(text, "="); }

bool unescape_volume_text(std::string_view text, std::string* out) {
    return unescape_text(text, out);
}

// Disk groups are written before all volumes, because the parser accepts a volume only after its
// group's record.
std::string format_volume_db(const volume_db& db) {
    std::string text;
    for (const auto& dg : db.disk_groups) text += "diskgroup " + escape_volume_text(dg) + "\n";
    for (const auto& v : db.volumes) {
        text += "volume " + escape_volume_text(v.dg) + " " + escape_volume_text(v.name) + " " +
                std::to_string(v.block_major) + " " + std::to_string(v.raw_major) + " " +
                std::to_string(v.minor) + " " + std::to_string(v.length);
        for (const auto& [n, value] : v.attributes) {
            if (!value.empty()) text += " " + escape_volume_text(n) + "=" + escape_volume_text(value);
        }
        text += "\n";
    }
    return text;
}

// Records collect in result, and db is assigned only at the end, so a refused text leaves the
// caller's database as it was. A null error pointer just drops the message.
bool parse_volume_db(std::string_view text, volume_db* db, std::string* error) {
    volume_db result;
    std::size_t start = 0, line_no = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack its newline; start then moves past the end of the text and the
        // loop stops.
        if (end == std::string_view::npos) end = text.size();
        auto fields = split_fields(text.substr(start, end - start));
        start = end + 1;
        // Counted before blank lines are skipped, so that messages give the line number an editor
        // shows.
        ++line_no;
        if (fields.empty()) continue;
        if (fields[0] == "diskgroup") {
            std::string dg;
            if (fields.size() != 2 || !unescape_volume_text(fields[1], &dg) || dg.empty()) {
                if (error) *error = line_error(line_no, "malformed disk group record");
                return false;
            }
            if (result.has_disk_group(dg)) {
                if (error) *error = line_error(line_no, "disk group " + dg + " given twice");
                return false;
            }
            result.disk_groups.push_back(std::move(dg));
        } else if (fields[0] == "volume") {
            volume_record rec;
            std::string why;
            if (!parse_volume(fields, &rec, &why)) {
                if (error) *error = line_error(line_no, why);
                return false;
            }
            if (!result.has_disk_group(rec.dg)) {
                if (error) *error = line_error(line_no, "volume of an unknown disk group " + rec.dg);
                return false;
            }
            if (result.find(rec.dg, rec.name) != nullptr) {
                if (error) *error = line_error(line_no, "volume " + rec.dg + "/" + rec.name +
                                                            " given twice");
                return false;
            }
            result.volumes.push_back(std::move(rec));
        } else {
            if (error) *error = line_error(line_no, "unknown record '" + fields[0] + "'");
            return false;
        }
    }
    *db = std::move(result);
    return true;
}

// The final true lets a missing file read as empty text, which parses to an empty database.
bool load_volume_db(const sim_root& root, volume_db* db, std::string* error) {
    std::string text;
    if (!read_text_file(root.state_path(volumes_file), &text, error, true)) return false;
    return parse_volume_db(text, db, error);
}

bool save_volume_db(const sim_root& root, const volume_db& db, std::string* error) {
    return replace_text_file(root.state_path(volumes_file), format_volume_db(db), error);
}

// The lock is on a file of its own because saving renames a new file over the database: a flock on
// the old file would not keep out a process that opens the new one.
bool lock_volume_db(const sim_root& root, state_lock* lock, std::string* error) {
    return lock->acquire(root.state_path(volumes_lock_file), error);
}

// Takes no lock: the file is replaced atomically, so a reader sees one complete state of it.
std::vector<std::string> volume_status_lines(const sim_root& root) {
    volume_db db;
    std::string error;
    if (!load_volume_db(root, &db, &error)) return {"volumes unreadable: " + error};
    std::vector<std::string> lines;
    for (const auto& v : db.volumes) {
        std::string line = "volume " + escape_volume_text(v.dg) + " " + escape_volume_text(v.name);
        // For putil0 and putil2 the placeholder goes in when putil2 (rank 2) is reached. With no
        // attributes, or putil0 alone, nothing ranks after putil1 and the check behind the loop
        // adds it.
        bool putil1_shown = false;
        for (const auto& [n, value] : v.attributes) {
            // putil1 goes before any attribute that ranks after it.
            if (!putil1_shown && attribute_rank(n) > 1) {
                line += " putil1=";
                putil1_shown = true;
            }
            line += " " + escape_volume_text(n) + "=" + escape_volume_text(value);
            if (n == "putil1") putil1_shown = true;
        }
        if (!putil1_shown) line += " putil1=";
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace kest::sim
