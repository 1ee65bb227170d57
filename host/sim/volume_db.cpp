/*
 * Keeps disk groups and volumes as rows of the host's state database and turns them into
 * volume_record values and text. A row becomes a record through volume_of, and a record's
 * attributes go back into one column through attributes_text; volume_record::set keeps their order
 * on both ways. Single lookups prepare one query directly, while listings and changes run inside a
 * transaction that must be committed at the end. The volume_db methods work only on the copy in
 * memory and write nothing to the database.
 */
#include "host/sim/volume_db.h"

#include <algorithm>

#include "host/sim/node_table.h"
#include "host/sim/sim_root.h"
#include "host/sim/state_db.h"
#include "host/sim/state_text.h"

namespace kest::sim {
namespace {

// The place of a known attribute among the first ones, or the count of them
// for any other name.
std::size_t attribute_rank(std::string_view name) {
    std::size_t i = 0;
    while (i < std::size(volume_attributes) && volume_attributes[i] != name) ++i;
    // Unknown names share the rank 3, one past the last index, so they sort after the known ones.
    return i;
}

// The attributes as the table keeps them: escaped NAME=VALUE words.
std::string attributes_text(const volume_record& v) {
    std::string text;
    for (const auto& [n, value] : v.attributes) {
        // An empty value means the attribute is absent, so it is never stored.
        if (value.empty()) continue;
        if (!text.empty()) text += ' ';
        text += escape_volume_text(n) + "=" + escape_volume_text(value);
    }
    return text;
}

// Reads back what attributes_text wrote. The first '=' ends the name, because one inside a name is
// escaped: the name "a=b" with value "x" is kept as "a%3Db=x". An empty text gives no words and so
// no attributes.
bool parse_attributes(std::string_view text, volume_record* rec) {
    for (const auto& word : split_fields(text)) {
        const std::size_t eq = word.find('=');
        std::string name, value;
        if (eq == std::string::npos || !unescape_volume_text(word.substr(0, eq), &name) ||
            name.empty() || !unescape_volume_text(word.substr(eq + 1), &value)) {
            return false;
        }
        // Going through set restores the order of the known attributes, lets a repeated name take
        // its last value and drops an empty one.
        rec->set(name, value);
    }
    return true;
}

// The record of a row of (dg, name, block_major, raw_major, minor, length,
// attributes); false for damaged attributes.
bool volume_of(const statement& row, volume_record* rec, std::string* error) {
    // The indexes are column positions, so each query that ends up here must select the same seven
    // columns in the same order.
    rec->dg = row.text(0);
    rec->name = row.text(1);
    rec->block_major = static_cast<devno_t>(row.integer(2));
    rec->raw_major = static_cast<devno_t>(row.integer(3));
    rec->minor = static_cast<devno_t>(row.integer(4));
    rec->length = static_cast<std::uint64_t>(row.integer(5));
    // parse_attributes only adds to the record, so attributes left from an earlier use must go
    // first.
    rec->attributes.clear();
    if (parse_attributes(row.text(6), rec)) return true;
    *error = "volume " + rec->dg + "/" + rec->name + ": malformed attributes '" + row.text(6) + "'";
    return false;
}

// Returns false so that a caller can set the message and leave in one return statement.
bool failed(const state_db& db, std::string* error) {
    *error = db.error();
    return false;
}

// Runs the query (the columns of volume_of) and gives the first row's record.
bool one_volume(statement& query, volume_record* volume, bool* found, std::string* error,
                const state_db& db) {
    *found = query.row();
    // row() gives false both at the end of the rows and on an error; only failed() tells them
    // apart.
    if (query.failed()) return failed(db, error);
    // No row is still a success: *found is false and *volume stays as it was.
    return !*found || volume_of(query, volume, error);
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

void volume_record::set(std::string_view attribute, std::string_view value) {
    auto it = std::find_if(attributes.begin(), attributes.end(),
                           [&](const auto& a) { return a.first == attribute; });
    // Storing an empty value would break the rule that such an attribute is absent; removing one
    // that is not there does nothing.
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
    auto at = attributes.begin();
    // Stops at the first attribute that ranks no lower. Setting putil1 on putil0, note passes
    // putil0 (rank 0) and stops at note (rank 3), giving putil0, putil1, note.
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

// The result points into volumes, so adding a volume may invalidate it.
volume_record* volume_db::find(std::string_view dg, std::string_view name) {
    for (auto& v : volumes) {
        if (v.dg == dg && v.name == name) return &v;
    }
    return nullptr;
}

const volume_record* volume_db::find(std::string_view dg, std::string_view name) const {
    // Casting const away is sound here because the other overload changes nothing.
    return const_cast<volume_db*>(this)->find(dg, name);
}

const volume_record* volume_db::find_block(devno_t devno) const {
    for (const auto& v : volumes) {
        if (v.block_devno() == devno) return &v;
    }
    return nullptr;
}

// Does not look for an existing DG/NAME; with two such records, find gives the earlier one.
void volume_db::add(volume_record record) {
    if (!has_disk_group(record.dg)) disk_groups.push_back(record.dg);
    volumes.push_back(std::move(record));
}

// '=' too, so that an attribute's name ends at the first one.
std::string escape_volume_text(std::string_view text) { return escape_text(text, "="); }

// Needs no list of special bytes: '=' arrives as %3D and decodes like any other escape.
bool unescape_volume_text(std::string_view text, std::string* out) {
    return unescape_text(text, out);
}

// A volume line has six fixed words after its keyword, then the attributes, such as "volume dg1 v1
// 260 261 5 2048 putil0=x". Escaping keeps blanks and newlines inside a name from breaking that
// layout.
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

bool load_volume_db(const sim_root& root, volume_db* db, std::string* error) {
    // One read transaction spans both queries, so the groups and the volumes come from the same
    // state of the database.
    transaction t(root, transaction::mode::read);
    if (!t.ok(error)) return false;
    // Filled apart from *db, so that a failure while reading rows leaves the caller's copy
    // unchanged.
    volume_db result;
    statement groups = t.db().prepare("SELECT name FROM disk_group ORDER BY rowid");
    while (groups.row()) result.disk_groups.push_back(groups.text(0));
    if (groups.failed()) return failed(t.db(), error);
    statement all = t.db().prepare(
        "SELECT dg, name, block_major, raw_major, minor, length, attributes FROM volume "
        "ORDER BY rowid");
    while (all.row()) {
        volume_record rec;
        // One row with damaged attributes fails the whole load, with a message naming that volume.
        if (!volume_of(all, &rec, error)) return false;
        result.volumes.push_back(std::move(rec));
    }
    if (all.failed()) return failed(t.db(), error);
    *db = std::move(result);
    return t.commit() || failed(t.db(), error);
}

// Starts no transaction of its own; add_volume and set_volume_attribute call it while theirs is
// open.
bool find_volume(const sim_root& root, std::string_view dg, std::string_view name,
                 volume_record* volume, bool* found, std::string* error) {
    state_db* db = state_db::of(root, error);
    if (db == nullptr) return false;
    statement q = db->prepare(
        "SELECT dg, name, block_major, raw_major, minor, length, attributes FROM volume "
        "WHERE dg = ?1 AND name = ?2");
    q.bind(1, dg).bind(2, name);
    return one_volume(q, volume, found, error, *db);
}

bool find_volume_by_block(const sim_root& root, devno_t devno, volume_record* volume,
                          bool* found, std::string* error) {
    state_db* db = state_db::of(root, error);
    if (db == nullptr) return false;
    // The device number is split into the two columns that hold it. If several records share it,
    // the earliest one wins, as in volume_db::find_block.
    statement q = db->prepare(
        "SELECT dg, name, block_major, raw_major, minor, length, attributes FROM volume "
        "WHERE minor = ?1 AND block_major = ?2 ORDER BY rowid LIMIT 1");
    q.bind(1, host::dev_minor(devno)).bind(2, host::dev_major(devno));
    return one_volume(q, volume, found, error, *db);
}

bool disk_group_exists(const sim_root& root, std::string_view dg, bool* exists,
                       std::string* error) {
    state_db* db = state_db::of(root, error);
    if (db == nullptr) return false;
    statement q = db->prepare("SELECT EXISTS (SELECT 1 FROM disk_group WHERE name = ?1)");
    // EXISTS yields a row holding 0 or 1 in either case, so a missing row here can only be an
    // error.
    if (!q.bind(1, dg).row()) return failed(*db, error);
    *exists = q.integer(0) != 0;
    return true;
}

bool volumes_of(const sim_root& root, std::string_view dg, std::vector<volume_record>* volumes,
                std::string* error) {
    // Rows go straight into the caller's vector, so after a failure it may hold the volumes read
    // so far. A group that is unknown or has no volumes gives an empty list and success.
    volumes->clear();
    transaction t(root, transaction::mode::read);
    if (!t.ok(error)) return false;
    statement q = t.db().prepare(
        "SELECT dg, name, block_major, raw_major, minor, length, attributes FROM volume "
        "WHERE dg = ?1 ORDER BY rowid");
    q.bind(1, dg);
    while (q.row()) {
        volume_record rec;
        if (!volume_of(q, &rec, error)) return false;
        volumes->push_back(std::move(rec));
    }
    if (q.failed()) return failed(t.db(), error);
    return t.commit() || failed(t.db(), error);
}

bool volume_minor_taken(const sim_root& root, devno_t block_major, devno_t raw_major,
                        devno_t minor, bool* taken, std::string* error) {
    state_db* db = state_db::of(root, error);
    if (db == nullptr) return false;
    // The parentheses matter: the minor must match together with at least one of the majors. A
    // volume at 260/261 with minor 5 blocks minor 5 for that pair, but not for the slice majors
    // 32/33.
    statement q = db->prepare(
        "SELECT EXISTS (SELECT 1 FROM volume WHERE minor = ?1 AND "
        "(block_major = ?2 OR raw_major = ?3))");
    if (!q.bind(1, minor).bind(2, block_major).bind(3, raw_major).row()) return failed(*db, error);
    *taken = q.integer(0) != 0;
    return true;
}

bool add_volume(const sim_root& root, const volume_record& volume, std::string* error) {
    // Opened before the lookup, so that the check for an existing volume and the insert belong to
    // one transaction.
    transaction t(root, transaction::mode::write);
    if (!t.ok(error)) return false;
    volume_record existing;
    bool found = false;
    if (!find_volume(root, volume.dg, volume.name, &existing, &found, error)) return false;
    if (found) {
        *error = "volume " + volume.dg + "/" + volume.name + " already exists";
        return false;
    }
    // OR IGNORE lets a group that already exists pass without an error, so first and later volumes
    // of a group take the same path.
    statement group = t.db().prepare("INSERT OR IGNORE INTO disk_group (name) VALUES (?1)");
    statement insert = t.db().prepare(
        "INSERT INTO volume (dg, name, block_major, raw_major, minor, length, attributes) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    // The parameters follow the columns volume_of reads, numbered from 1 instead of 0. The length
    // is stored signed, and volume_of casts it back to unsigned.
    insert.bind(1, volume.dg)
        .bind(2, volume.name)
        .bind(3, volume.block_major)
        .bind(4, volume.raw_major)
        .bind(5, volume.minor)
        .bind(6, static_cast<std::int64_t>(volume.length))
        .bind(7, attributes_text(volume));
    // The first step that fails skips the rest, so the commit is reached only after both inserts
    // have run.
    if (!group.bind(1, volume.dg).run() || !insert.run() || !t.commit())
        return failed(t.db(), error);
    return true;
}

bool set_volume_attribute(const sim_root& root, std::string_view dg, std::string_view name,
                          std::string_view attribute, std::string_view value,
                          std::string* error) {
    // All attributes share one column, so changing one means reading the record, editing it and
    // writing the whole text back. Doing this in one write transaction keeps a change made in
    // between from being overwritten.
    transaction t(root, transaction::mode::write);
    if (!t.ok(error)) return false;
    volume_record v;
    bool found = false;
    if (!find_volume(root, dg, name, &v, &found, error)) return false;
    if (!found) {
        *error = "volume " + std::string(name) + " not found in disk group " + std::string(dg);
        return false;
    }
    // Removing the last attribute leaves an empty text, which reads back as no attributes.
    v.set(attribute, value);
    statement update =
        t.db().prepare("UPDATE volume SET attributes = ?3 WHERE dg = ?1 AND name = ?2");
    if (!update.bind(1, dg).bind(2, name).bind(3, attributes_text(v)).run() || !t.commit())
        return failed(t.db(), error);
    return true;
}

std::vector<std::string> volume_status_lines(const sim_root& root) {
    volume_db db;
    std::string error;
    if (!load_volume_db(root, &db, &error)) return {"volumes unreadable: " + error};
    std::vector<std::string> lines;
    for (const auto& v : db.volumes) {
        std::string line = "volume " + escape_volume_text(v.dg) + " " + escape_volume_text(v.name);
        // Tracks whether putil1 is on the line yet, by its value or as the empty placeholder. With
        // putil0=a and putil2=c, the placeholder is added on reaching putil2 (rank 2), giving
        // "putil0=a putil1= putil2=c".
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
        // Reached without putil1 when there are no attributes or just putil0, as nothing ranking
        // after it triggered the placeholder.
        if (!putil1_shown) line += " putil1=";
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace kest::sim
