/*
 * Keeps the simulated host's device nodes as database rows, each paired with an empty placeholder
 * file, and makes and removes the image files that back some of them. Paths are resolved before
 * they serve as keys, and the changing functions look the node up inside their own write
 * transaction. The file and the row cannot change in one step, so adding creates the file first
 * and unlinks it if the row fails, while removing commits first and unlinks afterwards. Role data
 * lives in one text column, which can be split again only because the writers accept nothing but
 * words.
 */
#include "host/sim/node_table.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/sim/device_minors.h"
#include "host/sim/sim_root.h"
#include "host/sim/state_db.h"
#include "host/sim/state_text.h"
#include "host/sim/unique_fd.h"

namespace kest::sim {
namespace {

// A word of a record: no spaces, no control characters, never empty.
bool is_word(std::string_view text) {
    if (text.empty()) return false;
    // Read as unsigned so that bytes from 0x80 up, as in UTF-8 names, pass. As negative signed
    // values they would compare below the blank and be refused.
    for (unsigned char c : text) {
        if (c <= ' ' || c == 0x7f) return false;
    }
    return true;
}

// The role data as the table keeps it: KEY=VALUE words.
std::string data_text(const node_record& node) {
    std::string text;
    // Nothing is escaped here: a blank in a value or a '=' in a key would read back as something
    // else, so callers check the words first. The pairs image, dg1.vol01 and slice, 0 become
    // "image=dg1.vol01 slice=0".
    for (const auto& [k, v] : node.data) {
        if (!text.empty()) text += ' ';
        text += k + '=' + v;
    }
    return text;
}

// The reverse of data_text, appending to the node's list. Each word is cut at its first '=', so
// a=b=c gives key a with value b=c, and a word without '=' becomes a key with an empty value.
void parse_data(std::string_view text, node_record* node) {
    for (const auto& word : split_fields(text)) {
        const std::size_t eq = word.find('=');
        node->data.emplace_back(word.substr(0, eq),
                                eq == std::string::npos ? std::string() : word.substr(eq + 1));
    }
}

// A node of a row of (path, type, major, minor, role, data).
node_record node_of(const statement& row) {
    // Columns are read by position, so the SELECTs in load_nodes and find_node must keep this
    // order.
    node_record n;
    n.path = row.text(0);
    const std::string type = row.text(1);
    n.type = type.empty() ? 'c' : type[0];
    n.major = static_cast<devno_t>(row.integer(2));
    n.minor = static_cast<devno_t>(row.integer(3));
    n.role = row.text(4);
    parse_data(row.text(5), &n);
    return n;
}

// Returns false whatever happened, so a caller can report and leave in one expression, as in
// commit() || failed(). A null error is allowed here.
bool failed(const state_db& db, std::string* error) {
    if (error) *error = db.error();
    return false;
}

// The name is appended to the images directory, so a slash, "." or ".." would lead to another
// place than a file directly in it. Unlike failed, this needs a non-null error.
bool valid_image_name(std::string_view name, std::string* error) {
    if (is_word(name) && name.find('/') == std::string_view::npos && name != "." &&
        name != "..") {
        return true;
    }
    *error = "an image name is one path component: '" + std::string(name) + "'";
    return false;
}

// For /dev/kest/x this is /dev/kest. For /x the slash is at 0 and the cut would be empty, hence
// the case for the root. The path must contain a slash.
std::string directory_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// An absent key and one stored with an empty value give the same answer.
std::string node_record::get(std::string_view key) const {
    for (const auto& [k, v] : data) {
        if (k == key) return v;
    }
    return {};
}

// Replaces the value in place, keeping the order of the data, or appends a new key. Nothing is
// checked here; add_node refuses what is not a word.
void node_record::set(std::string_view key, std::string_view value) {
    for (auto& [k, v] : data) {
        if (k == key) {
            v = value;
            return;
        }
    }
    data.emplace_back(key, value);
}

std::string format_node(const node_record& node) {
    std::string line = node.path + ' ' + node.type + ' ' + std::to_string(node.major) + ' ' +
                       std::to_string(node.minor) + ' ' + node.role;
    for (const auto& [k, v] : node.data) line += ' ' + k + '=' + v;
    return line;
}

bool load_nodes(const sim_root& root, std::vector<node_record>* nodes, std::string* error) {
    // Cleared before anything can fail, so old entries never survive a failure, though rows read
    // before an error may remain.
    nodes->clear();
    transaction t(root, transaction::mode::read);
    if (!t.ok()) {
        if (error) *error = t.error();
        return false;
    }
    statement all = t.db().prepare(
        "SELECT path, type, major, minor, role, data FROM node ORDER BY rowid");
    while (all.row()) nodes->push_back(node_of(all));
    // row() is false both at the end and on an error, so the two are told apart here.
    if (all.failed()) return failed(t.db(), error);
    return t.commit() || failed(t.db(), error);
}

bool find_node(const sim_root& root, std::string_view path, node_record* node) {
    std::string p = root.resolve(path);
    // A trailing slash asks for a directory, which no node is: the placeholder
    // then answers ENOTDIR, as a device special file does.
    if (p.empty() || (p.size() > 1 && p.back() == '/')) return false;
    // This message is dropped, so a caller cannot tell a missing node from an unreadable table.
    std::string error;
    state_db* db = state_db::of(root, &error);
    if (db == nullptr) return false;
    statement one =
        db->prepare("SELECT path, type, major, minor, role, data FROM node WHERE path = ?1");
    if (!one.bind(1, p).row()) return false;
    *node = node_of(one);
    return true;
}

// The return value says whether the question could be asked, and the answer itself goes to taken,
// which is left alone on failure.
bool minor_taken(const sim_root& root, devno_t major_a, devno_t major_b, devno_t minor,
                 bool* taken, std::string* error) {
    state_db* db = state_db::of(root, error);
    if (db == nullptr) return false;
    statement any = db->prepare(
        "SELECT EXISTS (SELECT 1 FROM node WHERE minor = ?1 AND major IN (?2, ?3))");
    // EXISTS yields one row whatever the table holds, so no row means the query failed.
    if (!any.bind(1, minor).bind(2, major_a).bind(3, major_b).row()) return failed(*db, error);
    *taken = any.integer(0) != 0;
    return true;
}

// The node is taken by value because its path is rewritten to the resolved form. Checks on the
// text come first and need no database; those that depend on the table or the file tree run inside
// the transaction.
bool add_node(const sim_root& root, node_record node, std::string* error) {
    node.path = root.resolve(node.path);
    if (node.path.size() <= 1 || node.path.back() == '/' || !is_word(node.path)) {
        *error = "a node path must name a file, without spaces: '" + node.path + "'";
        return false;
    }
    // The limits themselves are allowed: major up to 16383 and minor up to 262143.
    if ((node.type != 'c' && node.type != 'b') || node.major > max_major ||
        node.minor > max_minor) {
        *error = "a node is of type c or b, with major at most " + std::to_string(max_major) +
                 " and minor at most " + std::to_string(max_minor);
        return false;
    }
    if (!is_word(node.role)) {
        *error = "a node role is one word";
        return false;
    }
    // A key may not hold '=' because parse_data cuts at the first one. A value may hold it, and
    // may be empty.
    for (const auto& [k, v] : node.data) {
        if (!is_word(k) || k.find('=') != std::string::npos ||
            (!v.empty() && !is_word(v))) {
            *error = "node data must be KEY=VALUE words: '" + k + "=" + v + "'";
            return false;
        }
    }

    transaction t(root, transaction::mode::write);
    if (!t.ok(error)) return false;
    node_record existing;
    // Asked before the file is created, so that a known node gets this message and not the one for
    // a file in the way.
    if (find_node(root, node.path, &existing)) {
        *error = node.path + " is already a node";
        return false;
    }
    std::string real = root.real(node.path);
    std::string dir = directory_of(node.path);
    struct stat st;
    if (::stat(root.real(dir).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = "no directory " + dir + " for " + node.path;
        return false;
    }
    // O_EXCL refuses whatever already stands at the path, so the unlink further down can only
    // remove the file made here.
    unique_fd placeholder(::open(real.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!placeholder.valid()) {
        *error = errno == EEXIST ? node.path + " already exists"
                                 : "cannot create " + real + ": " + error_text(errno);
        return false;
    }
    placeholder.reset();
    statement insert = t.db().prepare(
        "INSERT INTO node (path, type, major, minor, role, data) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    insert.bind(1, node.path)
        .bind(2, std::string(1, node.type))
        .bind(3, node.major)
        .bind(4, node.minor)
        .bind(5, node.role)
        .bind(6, data_text(node));
    if (!insert.run() || !t.commit()) {
        *error = t.db().error();
        ::unlink(real.c_str());
        return false;
    }
    return true;
}

bool set_node_datum(const sim_root& root, std::string_view path, std::string_view key,
                    std::string_view value, std::string* error) {
    if (!is_word(key) || key.find('=') != std::string_view::npos ||
        (!value.empty() && !is_word(value))) {
        *error = "node data must be KEY=VALUE words: '" + std::string(key) + "=" +
                 std::string(value) + "'";
        return false;
    }
    transaction t(root, transaction::mode::write);
    if (!t.ok(error)) return false;
    node_record n;
    if (!find_node(root, path, &n)) {
        *error = std::string(path) + " is not a node";
        return false;
    }
    // All entries of the key are dropped and the new one goes to the end, so image=a slice=0 with
    // image set to b becomes slice=0 image=b. An empty value adds nothing, which is how a datum is
    // removed.
    auto& data = n.data;
    for (auto it = data.begin(); it != data.end();) {
        it = it->first == key ? data.erase(it) : it + 1;
    }
    if (!value.empty()) data.emplace_back(key, value);
    statement update = t.db().prepare("UPDATE node SET data = ?2 WHERE path = ?1");
    if (!update.bind(1, n.path).bind(2, data_text(n)).run() || !t.commit()) {
        *error = t.db().error();
        return false;
    }
    return true;
}

bool remove_node(const sim_root& root, std::string_view path, std::string* error) {
    transaction t(root, transaction::mode::write);
    if (!t.ok(error)) return false;
    node_record n;
    if (!find_node(root, path, &n)) {
        *error = std::string(path) + " is not a node";
        return false;
    }
    statement drop = t.db().prepare("DELETE FROM node WHERE path = ?1");
    if (!drop.bind(1, n.path).run()) {
        *error = t.db().error();
        return false;
    }
    // Runs before the commit, so a failure here returns without committing the deletion.
    if (!release_minor(root, n.major, n.minor, error)) return false;
    if (!t.commit()) {
        *error = t.db().error();
        return false;
    }
    // Unlinked only once the row is gone for good: a failed commit then leaves node and
    // placeholder both in place. A placeholder already missing is no error, but any other failure
    // returns false although the node no longer exists.
    std::string real = root.real(n.path);
    if (::unlink(real.c_str()) != 0 && errno != ENOENT) {
        *error = "node removed, but not its placeholder " + real + ": " + error_text(errno);
        return false;
    }
    return true;
}

// Only joins the path. The name is checked by create_image and remove_image before they call this.
std::string image_path(const sim_root& root, std::string_view name) {
    std::string p(images_dir);
    p += '/';
    p.append(name);
    return root.state_path(p);
}

bool create_image(const sim_root& root, std::string_view name, std::uint64_t bytes,
                  std::string* error) {
    if (!valid_image_name(name, error)) return false;
    std::string dir = root.state_path(images_dir);
    // The first image makes the directory, and later ones find it there, so EEXIST is fine.
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        *error = "cannot make " + dir + ": " + error_text(errno);
        return false;
    }
    std::string path = image_path(root, name);
    unique_fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        *error = "cannot create image " + path + ": " + error_text(errno);
        return false;
    }
    // Sets the length without writing, so the image reads as zeros and takes up space only as it
    // is written. On failure the new file is removed, leaving the name free for another try.
    if (::ftruncate(fd.get(), static_cast<off_t>(bytes)) != 0) {
        *error = "cannot size image " + path + ": " + error_text(errno);
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

bool remove_image(const sim_root& root, std::string_view name, std::string* error) {
    if (!valid_image_name(name, error)) return false;
    std::string path = image_path(root, name);
    // A missing image is an error here, unlike a missing placeholder in remove_node.
    if (::unlink(path.c_str()) != 0) {
        *error = "cannot remove image " + path + ": " + error_text(errno);
        return false;
    }
    return true;
}

}  // namespace kest::sim
