/*
 * Keeps each simulated mount as a database row and as a line of the mount table file. Reads go
 * through the row helpers; changes run in a write transaction that first looks up whether the
 * directory is mounted. The file is outside that transaction, so mounting and unmounting rewrite
 * it before the commit and put the old text back if the commit fails. Overrides are a list of
 * pairs in memory and one text column in the row; new ones are checked as words first and applied
 * to the stored record afterwards.
 */
#include "host/sim/mount_records.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/host.h"
#include "host/mount_table_line.h"
#include "host/sim/node_table.h"
#include "host/sim/sim_root.h"
#include "host/sim/state_db.h"
#include "host/sim/state_text.h"
#include "host/sim/text_files.h"
#include "host/sim/zrfs_records.h"

namespace kest::sim {
namespace {

constexpr std::string_view record_tag = "mount";

bool has_control(std::string_view text) {
    // The unsigned type matters: with a signed char, bytes from 0x80 up, as in UTF-8 text, would
    // be negative and count as control characters.
    for (unsigned char c : text) {
        if (c < ' ' || c == 0x7f) return true;
    }
    return false;
}

// A mount point as records keep it: resolved, without a trailing slash.
std::string mount_point(const sim_root& root, std::string_view dir) {
    std::string p = root.resolve(dir);
    // The size test keeps the root directory "/" from becoming empty.
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// The overrides as the table keeps them: NAME=VALUE words, values escaped.
std::string overrides_text(const mount_record& mount) {
    std::string text;
    for (const auto& [name, value] : mount.overrides) {
        if (!text.empty()) text += ' ';
        // Escaping makes each value one word, so a blank can separate the overrides. Names go in
        // as they are, since check_override gives values only to its own fixed names.
        text += name + '=' + escape_text(value, {});
    }
    return text;
}

bool parse_overrides(std::string_view text, mount_record* mount) {
    for (const auto& word : split_fields(text)) {
        // The split is at the first '=', so a value may hold more of them: "image=a:5" becomes the
        // pair image and a:5. An empty name or a word without '=' makes the whole text malformed.
        const std::size_t eq = word.find('=');
        std::string value;
        if (eq == 0 || eq == std::string::npos ||
            !unescape_text(std::string_view(word).substr(eq + 1), &value)) {
            return false;
        }
        mount->overrides.emplace_back(word.substr(0, eq), std::move(value));
    }
    return true;
}

// The record of a row of (dir, special, type, options, overrides).
bool mount_of(const statement& row, mount_record* mount, std::string* error) {
    // Filled as a local and moved out at the end, so a malformed row leaves *mount untouched.
    mount_record m;
    m.dir = row.text(0);
    m.special = row.text(1);
    m.type = row.text(2);
    m.options = row.text(3);
    if (!parse_overrides(row.text(4), &m)) {
        *error = "the mount at " + m.dir + " has malformed overrides";
        return false;
    }
    *mount = std::move(m);
    return true;
}

// Returns false so that callers can end with "ok || failed(db, error)", which sets the message
// only on failure.
bool failed(const state_db& db, std::string* error) {
    *error = db.error();
    return false;
}

// The record at exactly the mount point p; *found tells whether there is one.
bool lookup(const sim_root& root, const std::string& p, mount_record* mount, bool* found,
            std::string* error) {
    state_db* db = state_db::of(root, error);
    if (db == nullptr) return false;
    statement q =
        db->prepare("SELECT dir, special, type, options, overrides FROM mount WHERE dir = ?1");
    *found = q.bind(1, p).row();
    // row() gives false both for no row and for an error; this check separates them. A true result
    // with *found false therefore means the directory is not mounted, and *mount is then
    // unchanged.
    if (q.failed()) return failed(*db, error);
    return !*found || mount_of(q, mount, error);
}

bool save_record(state_db& db, const mount_record& m, std::string* error) {
    // One statement serves both callers: add_mount inserts a new row, and set_mount_overrides hits
    // the conflict on dir. In that case only the overrides change; the stored special, type and
    // options stay.
    statement q = db.prepare(
        "INSERT INTO mount (dir, special, type, options, overrides) VALUES (?1, ?2, ?3, ?4, ?5) "
        "ON CONFLICT (dir) DO UPDATE SET overrides = excluded.overrides");
    q.bind(1, m.dir).bind(2, m.special).bind(3, m.type).bind(4, m.options).bind(5,
                                                                               overrides_text(m));
    return q.run() || failed(db, error);
}

// mkdir -p of a simulated directory.
bool make_directories(const sim_root& root, const std::string& dir, std::string* error) {
    // Makes each leading part that ends before a slash, then the whole path: "/a/b" gives "/a" at
    // i = 2 and "/a/b" at i = 4. Starting at 1 skips the leading slash.
    for (std::size_t i = 1; i <= dir.size(); ++i) {
        if (i != dir.size() && dir[i] != '/') continue;
        const std::string part = dir.substr(0, i);
        if (::mkdir(root.real(part).c_str(), 0755) != 0 && errno != EEXIST) {
            *error = "cannot make the directory " + part + ": " + error_text(errno);
            return false;
        }
    }
    // EEXIST was accepted above even if the existing thing is a file, so the final path is tested
    // here.
    struct stat st;
    if (::stat(root.real(dir).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = dir + " is not a directory";
        return false;
    }
    return true;
}

// The mount point field of an /etc/mnttab line, empty when it has none.
std::string_view mnttab_mount_point(std::string_view line) {
    // The field lies between the first two tabs: "/dev/x", "/data" and "zrfs" joined by tabs give
    // "/data". Without a second tab it runs to the end. The result points into line.
    const std::size_t first = line.find('\t');
    if (first == std::string_view::npos) return {};
    const std::size_t second = line.find('\t', first + 1);
    return line.substr(first + 1, second == std::string_view::npos ? std::string_view::npos
                                                                    : second - first - 1);
}

bool check_override(const sim_root& root, std::string_view name, std::string_view value,
                    std::string* stored, std::string* error) {
    *stored = std::string(value);
    // An empty value asks for removal, so there is no format to check; apply_override then erases
    // and adds nothing.
    if (value.empty()) return true;
    // Only receives the parsed number. What is stored is the text, which is parsed again when an
    // answer needs it.
    std::uint64_t n = 0;
    if (name == override_blocks || name == override_frsize || name == override_files ||
        name == override_fsid) {
        if (parse_decimal(value, UINT64_MAX, &n)) return true;
        *error = std::string(name) + "= takes a decimal number of at most 64 bits";
        return false;
    }
    if (name == override_fsopt) {
        if (parse_decimal(value, UINT32_MAX, &n)) return true;
        *error = "fsopt= takes a decimal number of at most 32 bits";
        return false;
    }
    if (name == override_basetype || name == override_fname || name == override_fpack) {
        // The base type must leave room for a terminator in its field; the other two share one
        // string, so each has the limit put_fstr copies.
        const std::size_t longest = name == override_basetype ? host_fstypsz - 1 : max_fs_name;
        if (value.size() <= longest && !has_control(value)) return true;
        *error = std::string(name) + "= takes at most " + std::to_string(longest) +
                 " characters, no control characters";
        return false;
    }
    if (name == override_view) {
        // front() needs a non-empty value, which the early return above ensures.
        if (value.front() == '/' && !has_control(value)) {
            *stored = root.resolve(value);
            return true;
        }
        *error = "view= takes the path of a node, starting with /";
        return false;
    }
    if (name == override_image) {
        // The index follows the last colon and the name may not hold one itself, so "a:5" is image
        // a with index 5 and "a:b:5" is refused. Later lookups rely on this to split at the last
        // colon.
        const std::size_t colon = value.rfind(':');
        const std::string_view image = value.substr(0, colon);
        if (colon != std::string_view::npos && !image.empty() &&
            image.find(':') == std::string_view::npos && image.size() <= max_image_name &&
            !has_control(image) && parse_decimal(value.substr(colon + 1), UINT32_MAX, &n)) {
            return true;
        }
        *error = "image= takes NAME:INDEX, NAME without a colon and INDEX a 32-bit number";
        return false;
    }
    *error = "unknown name " + std::string(name) +
             " (basetype, blocks, frsize, files, fname, fpack, fsid, fsopt, view, image)";
    return false;
}

// Erases what the new value replaces, then appends it, so a replaced override moves to the end.
// With image=a:1 and image=b:2 set, image=a:7 leaves b:2, a:7. Other names keep at most one entry.
void apply_override(mount_record* mount, const std::string& name, const std::string& value) {
    auto& list = mount->overrides;
    const bool image = name == override_image;
    const std::string image_name = image ? value.substr(0, value.rfind(':')) : std::string();
    for (auto it = list.begin(); it != list.end();) {
        // An image of the same name is replaced; image= alone drops them all.
        const bool same = it->first == name &&
                          (!image || value.empty() ||
                           it->second.substr(0, it->second.rfind(':')) == image_name);
        // Erasing from a vector invalidates the iterator, so the loop goes on from the one erase
        // returns.
        it = same ? list.erase(it) : it + 1;
    }
    if (!value.empty()) list.emplace_back(name, value);
}

}  // namespace

std::string mount_record::get(std::string_view name) const {
    for (const auto& [n, v] : overrides) {
        if (n == name) return v;
    }
    return {};
}

// Needed beside get, whose empty result does not tell an unset override from an empty value.
bool mount_record::has(std::string_view name) const {
    for (const auto& entry : overrides) {
        if (entry.first == name) return true;
    }
    return false;
}

bool mount_record::image_index(std::string_view image, std::uint32_t* index) const {
    for (const auto& [n, v] : overrides) {
        const std::size_t colon = v.rfind(':');
        // The name is compared up to the last colon and must match whole. Values without a colon
        // are passed over, and *index is written only on success.
        if (n != override_image || colon == std::string::npos ||
            std::string_view(v).substr(0, colon) != image) {
            continue;
        }
        std::uint64_t value = 0;
        if (!parse_decimal(std::string_view(v).substr(colon + 1), UINT32_MAX, &value)) return false;
        *index = static_cast<std::uint32_t>(value);
        return true;
    }
    return false;
}

bool mount_record::snapshot_of(std::string* value) const {
    constexpr std::string_view key = "snapof=";
    std::string_view rest = options;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view option = rest.substr(0, comma);
        // After the last option rest becomes empty, which ends the loop.
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        // From "ro,snapof=/data,x" the first option fails this prefix test and the second yields
        // "/data". The first match wins. A bare "snapof=" returns true with an empty value, so
        // fs_options still reports a snapshot while view_of finds no image.
        if (option.substr(0, key.size()) != key) continue;
        const std::string_view named = option.substr(key.size());
        *value = std::string(named.substr(0, named.find(' ')));
        return true;
    }
    return false;
}

std::string format_mount(const mount_record& mount) {
    std::string line(record_tag);
    for (const std::string* field : {&mount.dir, &mount.special, &mount.type, &mount.options}) {
        line += ' ' + escape_text(*field, {});
    }
    for (const auto& [name, value] : mount.overrides) line += ' ' + name + '=' + escape_text(value, {});
    return line;
}

bool load_mounts(const sim_root& root, std::vector<mount_record>* mounts, std::string* error) {
    mounts->clear();
    state_db* db = state_db::of(root, error);
    if (db == nullptr) return false;
    // Setting overrides updates a row in place and so keeps its rowid, which leaves the order
    // unchanged.
    statement all = db->prepare(
        "SELECT dir, special, type, options, overrides FROM mount ORDER BY rowid");
    while (all.row()) {
        mount_record m;
        // One malformed row fails the whole load, and *mounts then holds just the rows before it.
        if (!mount_of(all, &m, error)) return false;
        mounts->push_back(std::move(m));
    }
    // The loop ends on the last row and on an error alike, so the statement is asked which it was.
    return !all.failed() || failed(*db, error);
}

bool find_mount(const sim_root& root, std::string_view dir, mount_record* mount) {
    const std::string p = mount_point(root, dir);
    bool found = false;
    std::string error;
    // A read error and a missing record both give false here; the message is dropped.
    return !p.empty() && lookup(root, p, mount, &found, &error) && found;
}

bool mount_holding(const sim_root& root, std::string_view path, mount_record* mount) {
    std::string p = mount_point(root, path);
    if (p.empty()) return false;
    // The path itself, then each directory above it: one lookup a component.
    transaction t(root, transaction::mode::read);
    if (!t.ok()) return false;
    for (;;) {
        bool found = false;
        std::string error;
        // An error stops the search; going on could report a mount further up as the deepest one.
        if (!lookup(root, p, mount, &found, &error)) return false;
        if (found) return true;
        if (p == "/") return false;
        const std::size_t slash = p.rfind('/');
        // "/a/b" shrinks to "/a", then to "/": a slash at position 0 must itself be kept, or the
        // loop would never reach its end at the root.
        p.resize(slash == 0 ? 1 : slash);
    }
}

bool add_mount(const sim_root& root, mount_record mount, std::string* error) {
    const std::pair<const char*, const std::string*> fields[] = {
        {"SPECIAL", &mount.special}, {"DIR", &mount.dir}, {"TYPE", &mount.type},
        {"OPTIONS", &mount.options}};
    for (const auto& [what, field] : fields) {
        // A tab inside a field would shift the fields of the mount table line, and a newline would
        // split it in two.
        if (field->empty() || has_control(*field)) {
            *error = std::string(what) + " must be a text without tabs or control characters";
            return false;
        }
    }
    // One byte of the type field is left for the terminator that mount_statvfs relies on.
    if (mount.type.size() >= host_fstypsz) {
        *error = "a type name has at most " + std::to_string(host_fstypsz - 1) + " characters";
        return false;
    }
    // Resolved before the line is built and the record looked up, so the table, the key and the
    // length check all use the same path.
    mount.dir = mount_point(root, mount.dir);
    // A new mount starts without overrides, whatever the caller's record held.
    mount.overrides.clear();
    std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    const std::string entry = mount.special + '\t' + mount.dir + '\t' + mount.type + '\t' +
                              mount.options + '\t' + std::to_string(now) + '\n';
    if (entry.size() > mnttab_line_max) {
        *error = "the entry's line would be " + std::to_string(entry.size()) +
                 " bytes with its newline, longer than the " + std::to_string(mnttab_line_max) +
                 " the mount table's reader takes";
        return false;
    }

    // The lookup and the insert share this transaction, so the answer "not mounted" belongs to the
    // state the row is added to.
    transaction t(root, transaction::mode::write);
    if (!t.ok(error)) return false;
    mount_record existing;
    bool found = false;
    if (!lookup(root, mount.dir, &existing, &found, error)) return false;
    if (found) {
        *error = mount.dir + " is already mounted";
        return false;
    }
    node_record node;
    if (find_node(root, mount.dir, &node)) {
        *error = mount.dir + " is a device node, not a directory";
        return false;
    }
    struct stat st;
    // A path that does not exist passes, since make_directories creates it next.
    if (::stat(root.real(mount.dir).c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        *error = mount.dir + " exists and is not a directory";
        return false;
    }
    if (!make_directories(root, mount.dir, error)) return false;

    const std::string table = root.real(mnttab_path);
    std::string before;
    if (!read_text_file(table, &before, error, true)) return false;
    // A table written by hand may lack its last newline; the entry is a line of its own.
    const std::string text = before + (before.empty() || before.back() == '\n' ? "" : "\n") + entry;
    if (!replace_text_file(table, text, error)) return false;
    // The file already holds the new entry here. If saving or committing fails, the old text goes
    // back so that file and records agree again.
    if (!save_record(t.db(), mount, error) || !(t.commit() || failed(t.db(), error))) {
        // The outcome of the restore is dropped so that *error keeps the first cause.
        std::string ignored;
        replace_text_file(table, before, &ignored);
        return false;
    }
    return true;
}

bool remove_mount(const sim_root& root, std::string_view dir, std::string* error) {
    const std::string p = mount_point(root, dir);
    transaction t(root, transaction::mode::write);
    if (!t.ok(error)) return false;
    mount_record existing;
    bool found = false;
    if (!lookup(root, p, &existing, &found, error)) return false;
    if (!found) {
        *error = p + " is not mounted";
        return false;
    }
    statement drop = t.db().prepare("DELETE FROM mount WHERE dir = ?1");
    // The row goes first but is not committed yet, so a failure here or in the file step below
    // returns before the removal is final.
    if (!drop.bind(1, p).run()) return failed(t.db(), error);

    const std::string table = root.real(mnttab_path);
    std::string before;
    if (!read_text_file(table, &before, error, true)) return false;
    // The last entry of the mount point goes; every other line stays as it was.
    std::size_t drop_at = std::string::npos, drop_len = 0;
    // Every line is scanned and a later match overwrites an earlier one, which leaves the last
    // entry chosen.
    for (std::size_t start = 0; start < before.size();) {
        std::size_t end = before.find('\n', start);
        // The length includes the newline, if there is one, so erasing the entry leaves no blank
        // line behind.
        const std::size_t len = (end == std::string::npos ? before.size() : end + 1) - start;
        std::string_view line(before.data() + start, len);
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        if (mnttab_mount_point(line) == p) {
            drop_at = start;
            drop_len = len;
        }
        start += len;
    }
    // A table edited by hand may have no such entry; the file is then left alone and the record
    // still removed.
    if (drop_at != std::string::npos) {
        std::string after = before;
        after.erase(drop_at, drop_len);
        if (!replace_text_file(table, after, error)) return false;
    }
    if (!t.commit()) {
        *error = t.error();
        std::string ignored;
        if (drop_at != std::string::npos) replace_text_file(table, before, &ignored);
        return false;
    }
    return true;
}

bool parse_mount_overrides(const sim_root& root, const std::vector<std::string>& words,
                           mount_overrides* changes, std::string* error) {
    // On failure changes holds the words accepted so far, so it is meant for use only after a true
    // result.
    changes->clear();
    for (const auto& word : words) {
        // Split at the first '=', as parse_overrides does when the stored text is read back.
        const std::size_t eq = word.find('=');
        if (eq == 0 || eq == std::string::npos) {
            *error = "'" + word + "' is not NAME=VALUE";
            return false;
        }
        const std::string name = word.substr(0, eq);
        std::string value;
        if (!check_override(root, name, std::string_view(word).substr(eq + 1), &value, error))
            return false;
        changes->emplace_back(name, std::move(value));
    }
    return true;
}

bool set_mount_overrides(const sim_root& root, std::string_view dir,
                         const mount_overrides& changes, std::string* error) {
    const std::string p = mount_point(root, dir);
    transaction t(root, transaction::mode::write);
    if (!t.ok(error)) return false;
    mount_record m;
    bool found = false;
    if (!lookup(root, p, &m, &found, error)) return false;
    if (!found) {
        *error = p + " is not mounted";
        return false;
    }
    // Order counts: blocks=5 then blocks=9 leaves 9, and image= followed by image=a:1 drops every
    // image before adding the one.
    for (const auto& [name, value] : changes) apply_override(&m, name, value);
    // The whole list is written back as one text, and a failure of either step leaves the message
    // from the database.
    return (save_record(t.db(), m, error) && t.commit()) || failed(t.db(), error);
}

}  // namespace kest::sim
