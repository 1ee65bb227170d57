/*
 * Keeps the device nodes of a simulated host as lines of a text table, and its disk images as
 * files in a directory of their own. A node exists twice, as a record in the table and as an empty
 * placeholder file at its path under the root, and adding or removing one changes both. The
 * functions that change the table take one lock, load every record, edit the list in memory and
 * replace the whole file. Lookups read the table without that lock. Images have no record and take
 * no lock; creation relies on the file system to refuse a name already in use.
 */
#include "host/sim/node_table.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/sim/sim_root.h"
#include "host/sim/state_file.h"

namespace kest::sim {
namespace {

// A word of a record: no spaces, no control characters, never empty.
bool is_word(std::string_view text) {
    if (text.empty()) return false;
    // Bytes are compared unsigned, so those above 0x7f, as in UTF-8 text, pass; as signed
    // characters they would be negative and count as control characters.
    for (unsigned char c : text) {
        if (c <= ' ' || c == 0x7f) return false;
    }
    return true;
}

// Adding, changing and removing a node must all use this one name, or they would not exclude each
// other and one rewrite could lose another's record.
std::string lock_path(const sim_root& root) {
    return root.state_path(std::string(nodes_file) + ".lock");
}

std::string format_table(const std::vector<node_record>& nodes) {
    std::string text;
    for (const auto& node : nodes) {
        text += format_node(node);
        text += '\n';
    }
    return text;
}

// Refusing slashes, "." and ".." keeps the path built by image_path directly inside the images
// directory. error is written without a null check, so callers must pass one.
bool valid_image_name(std::string_view name, std::string* error) {
    if (is_word(name) && name.find('/') == std::string_view::npos && name != "." &&
        name != "..") {
        return true;
    }
    *error = "an image name is one path component: '" + std::string(name) + "'";
    return false;
}

std::string directory_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    // Expects an absolute path. "/dev/x" gives "/dev"; for "/x" the cut at 0 would give an empty
    // string, hence the special case.
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// An absent key and a key stored with an empty value both give an empty string. With duplicate
// keys the first one wins.
std::string node_record::get(std::string_view key) const {
    for (const auto& [k, v] : data) {
        if (k == key) return v;
    }
    return {};
}

// Changes the record in memory and nothing on disk; set_node_datum is the one that rewrites the
// table. An existing key keeps its place in the order.
void node_record::set(std::string_view key, std::string_view value) {
    for (auto& [k, v] : data) {
        if (k == key) {
            v = value;
            return;
        }
    }
    data.emplace_back(key, value);
}

// Nothing is escaped, so each part must already be a word: a space inside a value would be read
// back as the start of another field. add_node and set_node_datum check this before they store
// anything.
std::string format_node(const node_record& node) {
    std::string line = node.path + ' ' + node.type + ' ' + std::to_string(node.major) + ' ' +
                       std::to_string(node.minor) + ' ' + node.role;
    for (const auto& [k, v] : node.data) line += ' ' + k + '=' + v;
    return line;
}

bool parse_node(std::string_view line, node_record* node) {
    auto fields = split_fields(line);
    if (fields.size() < 5) return false;
    // Filled locally and moved out at the end, so a refused line leaves the caller's record
    // untouched.
    node_record n;
    n.path = fields[0];
    if (n.path.empty() || n.path.front() != '/') return false;
    if (fields[1] != "c" && fields[1] != "b") return false;
    n.type = fields[1][0];
    std::uint64_t major = 0, minor = 0;
    // The limits are applied to the 64-bit values, before the casts below could cut a large number
    // down to a valid-looking one.
    if (!parse_decimal(fields[2], max_major, &major) ||
        !parse_decimal(fields[3], max_minor, &minor)) {
        return false;
    }
    n.major = static_cast<devno_t>(major);
    n.minor = static_cast<devno_t>(minor);
    n.role = fields[4];
    for (std::size_t i = 5; i < fields.size(); ++i) {
        // The first "=" divides the word: "a=b=c" is key a with value "b=c", "k=" has an empty
        // value, and "=x" is refused.
        std::size_t eq = fields[i].find('=');
        if (eq == 0 || eq == std::string::npos) return false;
        n.data.emplace_back(fields[i].substr(0, eq), fields[i].substr(eq + 1));
    }
    *node = std::move(n);
    return true;
}

// One malformed line fails the whole load. The functions that rewrite the table therefore stop
// there, instead of writing it back without that line. On failure the list may hold the records
// read before it.
bool load_nodes(const sim_root& root, std::vector<node_record>* nodes, std::string* error) {
    nodes->clear();
    std::string text;
    std::string path = root.state_path(nodes_file);
    if (!read_text_file(path, &text, error, true)) return false;
    std::size_t start = 0;
    int line_no = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        // Blank lines are counted too, so the number in the message matches the file.
        ++line_no;
        if (split_fields(line).empty()) continue;
        node_record node;
        if (!parse_node(line, &node)) {
            if (error) *error = path + ":" + std::to_string(line_no) + ": malformed node record";
            return false;
        }
        nodes->push_back(std::move(node));
    }
    return true;
}

bool find_node(const sim_root& root, std::string_view path, node_record* node) {
    std::string p = root.resolve(path);
    // A trailing slash asks for a directory, which no node is: the placeholder
    // then answers ENOTDIR, as a device special file does.
    if (p.size() > 1 && p.back() == '/') return false;
    std::string text;
    if (p.empty() || !read_text_file(root.state_path(nodes_file), &text, nullptr, true)) {
        return false;
    }
    // Every stat and open asks here, so only the line that names the path is parsed.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos) continue;
        std::string_view rest = line.substr(first);
        // The path must be followed by a blank, so a search for /dev/a passes over /dev/ab. The
        // size test comes before the indexing, which would otherwise read past the end of a line
        // holding just the path.
        if (rest.substr(0, p.size()) != p || rest.size() == p.size() ||
            (rest[p.size()] != ' ' && rest[p.size()] != '\t')) {
            continue;
        }
        // The first line naming the path decides, even when it is malformed. Malformed lines for
        // other paths do no harm here, unlike in load_nodes.
        return parse_node(line, node) && node->path == p;
    }
    return false;
}

bool add_node(const sim_root& root, node_record node, std::string* error) {
    node.path = root.resolve(node.path);
    // The size test refuses both "/" and an empty result from resolve.
    if (node.path.size() <= 1 || node.path.back() == '/' || !is_word(node.path)) {
        *error = "a node path must name a file, without spaces: '" + node.path + "'";
        return false;
    }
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
    for (const auto& [k, v] : node.data) {
        if (!is_word(k) || k.find('=') != std::string::npos ||
            (!v.empty() && !is_word(v))) {
            *error = "node data must be KEY=VALUE words: '" + k + "=" + v + "'";
            return false;
        }
    }

    // The lock object lives until the function returns, so the duplicate check, the placeholder
    // and the rewrite all happen under it.
    state_lock lock;
    if (!lock.acquire(lock_path(root), error)) return false;
    std::vector<node_record> nodes;
    if (!load_nodes(root, &nodes, error)) return false;
    for (const auto& n : nodes) {
        if (n.path == node.path) {
            *error = node.path + " is already a node";
            return false;
        }
    }
    std::string real = root.real(node.path);
    std::string dir = directory_of(node.path);
    struct stat st;
    // The parent directory is not made here; it has to exist under the root already.
    if (::stat(root.real(dir).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = "no directory " + dir + " for " + node.path;
        return false;
    }
    // O_EXCL makes the existence test and the creation one step, so a file already at that path is
    // reported and never taken over as a placeholder.
    unique_fd placeholder(::open(real.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!placeholder.valid()) {
        *error = errno == EEXIST ? node.path + " already exists"
                                 : "cannot create " + real + ": " + error_text(errno);
        return false;
    }
    placeholder.reset();
    nodes.push_back(std::move(node));
    // The placeholder comes first so that a failed rewrite can be undone by deleting it, leaving
    // neither half of the node behind.
    if (!replace_text_file(root.state_path(nodes_file), format_table(nodes), error)) {
        ::unlink(real.c_str());
        return false;
    }
    return true;
}

bool set_node_datum(const sim_root& root, std::string_view path, std::string_view key,
                    std::string_view value, std::string* error) {
    // An empty value is let through because it asks for the key to be removed.
    if (!is_word(key) || key.find('=') != std::string_view::npos ||
        (!value.empty() && !is_word(value))) {
        *error = "node data must be KEY=VALUE words: '" + std::string(key) + "=" +
                 std::string(value) + "'";
        return false;
    }
    const std::string p = root.resolve(path);
    state_lock lock;
    if (!lock.acquire(lock_path(root), error)) return false;
    std::vector<node_record> nodes;
    if (!load_nodes(root, &nodes, error)) return false;
    for (auto& n : nodes) {
        if (n.path != p) continue;
        auto& data = n.data;
        // Every entry with the key goes before the new one is appended, which also clears
        // duplicates. The key moves to the end: setting a to 3 in "a=1 b=2" gives "b=2 a=3".
        for (auto it = data.begin(); it != data.end();) {
            it = it->first == key ? data.erase(it) : it + 1;
        }
        if (!value.empty()) data.emplace_back(key, value);
        return replace_text_file(root.state_path(nodes_file), format_table(nodes), error);
    }
    *error = std::string(path) + " is not a node";
    return false;
}

bool remove_node(const sim_root& root, std::string_view path, std::string* error) {
    std::string p = root.resolve(path);
    state_lock lock;
    if (!lock.acquire(lock_path(root), error)) return false;
    std::vector<node_record> nodes;
    if (!load_nodes(root, &nodes, error)) return false;
    auto it = nodes.begin();
    while (it != nodes.end() && it->path != p) ++it;
    if (it == nodes.end()) {
        *error = std::string(path) + " is not a node";
        return false;
    }
    nodes.erase(it);
    // The record goes before the placeholder, so if the rewrite fails the node is still complete.
    if (!replace_text_file(root.state_path(nodes_file), format_table(nodes), error)) {
        return false;
    }
    std::string real = root.real(p);
    // A placeholder already gone is no error. Any other failure returns false although the record
    // has been removed, so calling again would report that the path is not a node.
    if (::unlink(real.c_str()) != 0 && errno != ENOENT) {
        *error = "node removed, but not its placeholder " + real + ": " + error_text(errno);
        return false;
    }
    return true;
}

// Joins the name without checking it; create_image and remove_image call valid_image_name first.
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
    // The directory is made on first use, and EEXIST just means an earlier image did so.
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        *error = "cannot make " + dir + ": " + error_text(errno);
        return false;
    }
    std::string path = image_path(root, name);
    // O_EXCL keeps an existing image and its contents from being overwritten.
    unique_fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        *error = "cannot create image " + path + ": " + error_text(errno);
        return false;
    }
    // Sets the length without writing data, so the new image reads as zeros throughout. If this
    // fails the file is deleted, since it would otherwise block the name for the next attempt.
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
