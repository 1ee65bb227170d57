/*
 * Answers whether names exist from directory listings held in dirs_, which both at and names_in
 * fill through directory on first use. Failed listings are kept too, so a later change on disk is
 * seen only by a new node_names.
 */
#include "tools/kestcheck/kestcheck_names.h"

#include "host/host.h"

#include <cerrno>
#include <string_view>
#include <vector>

namespace kestcheck {

bool plain_path(const std::string& path) {
    if (path.size() < 2 || path[0] != '/' || path.back() == '/') return false;
    std::size_t start = 1;
    while (start <= path.size()) {
        // For "/a//b" the second part starts and ends at 3, so it is empty and the path is
        // refused.
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view part(path.data() + start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

const node_names::listing& node_names::directory(const std::string& dir) {
    const auto known = dirs_.find(dir);
    if (known != dirs_.end()) return known->second;
    listing l;
    std::vector<std::string> names;
    if (host().list_directory(dir.c_str(), &names) == 0) {
        l.names.insert(names.begin(), names.end());
    } else if (errno != ENOENT && errno != ENOTDIR) {
        // A missing directory stays known with no names, making paths below it absent; other
        // errors make them unknown.
        l.known = false;
        l.err = errno;
    }
    // References to unordered_map elements survive rehashing, so callers may hold this one across
    // later lookups.
    return dirs_.emplace(dir, std::move(l)).first->second;
}

const std::unordered_set<std::string>* node_names::names_in(const std::string& dir, int* err) {
    const listing& l = directory(dir);
    if (!l.known) {
        *err = l.err;
        return nullptr;
    }
    return &l.names;
}

name_look node_names::at(const std::string& path) {
    if (!plain_path(path)) return look_at_name(path.c_str());
    const std::size_t slash = path.rfind('/');
    // For "/dev" the slash is at 0 and the substring would be empty, hence "/".
    const listing& l = directory(slash == 0 ? "/" : path.substr(0, slash));
    if (!l.known) return {presence::unknown, l.err};
    // A listing tells names, not types: a name that is there counts as present.
    return {l.names.count(path.substr(slash + 1)) != 0 ? presence::other : presence::absent, 0};
}

}  // namespace kestcheck
