/*
 * Maps the paths of a simulated program onto real files below one root directory, by text alone.
 * normalize_path folds a path before the root is put in front of it, so no ".." is left to climb
 * out; resolve picks the directory that a relative path starts from, and real adds the root. open
 * builds its root through at and then demands the marker file. Both leave *root as it was on
 * failure.
 */
#include "host/sim/sim_root.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>


namespace kest::sim {

std::string normalize_path(std::string_view path, std::string_view cwd) {
    if (path.empty()) return {};
    std::string joined;
    if (path.front() != '/') {
        joined.assign(cwd);
        joined += '/';
    }
    joined.append(path);

    // The parts are views into joined, which must stay unchanged until out is built. "../../x"
    // from "/dev/kest" is split as "/dev/kest/../../x": the two ".." pop kest and dev, leaving
    // "/x".
    std::vector<std::string_view> parts;
    std::string_view rest = joined;
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (auto part : parts) {
        out += '/';
        out.append(part);
    }
    if (out.empty()) return "/";
    // Asked of path, not of out, because the split dropped the slash. The bare root has returned
    // already, so it never becomes "//".
    if (path.back() == '/') out += '/';
    return out;
}

bool sim_root::at(std::string_view dir, sim_root* root, std::string* error) {
    if (dir.empty() || dir.front() != '/') {
        *error = std::string(root_variable) + "=" + std::string(dir) +
                 " is not an absolute path";
        return false;
    }
    sim_root r;
    r.dir_ = normalize_path(dir, "/");
    if (r.dir_.size() > 1 && r.dir_.back() == '/') r.dir_.pop_back();
    char buf[PATH_MAX];
    // realpath fails while the directory does not exist yet; the lexical name then stands in.
    r.canonical_ = ::realpath(r.dir_.c_str(), buf) != nullptr ? buf : r.dir_;
    *root = std::move(r);
    return true;
}

bool sim_root::open(std::string_view dir, sim_root* root, std::string* error) {
    sim_root r;
    if (!at(dir, &r, error)) return false;
    struct stat st;
    if (::stat(r.state_path(marker_file).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = std::string(root_variable) + "=" + std::string(dir) +
                 " is not a simulated host (make one with kestsim init)";
        return false;
    }
    *root = std::move(r);
    return true;
}

std::string sim_root::resolve(std::string_view path) const {
    if (path.empty()) return {};
    if (path.front() == '/') return normalize_path(path, "/");
    return normalize_path(path, cwd());
}

std::string sim_root::real(std::string_view path) const {
    std::string p = resolve(path);
    // With "/" as the root, a prefix would double the leading slash.
    if (p.empty() || dir_ == "/") return p;
    return dir_ + p;
}

std::string sim_root::state_path(std::string_view name) const {
    std::string p = dir_ == "/" ? std::string() : dir_;
    p += "/.sim/";
    p.append(name);
    return p;
}

std::string sim_root::cwd() const {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf) == nullptr) return "/";
    std::string_view real_cwd = buf;
    if (canonical_ == "/") return std::string(real_cwd);
    if (real_cwd == canonical_) return "/";
    // The byte after the prefix must be a slash: with the root "/tmp/r", "/tmp/r2/x" is outside,
    // while "/tmp/r/etc" gives "/etc".
    if (real_cwd.size() > canonical_.size() && real_cwd.starts_with(canonical_) &&
        real_cwd[canonical_.size()] == '/') {
        return std::string(real_cwd.substr(canonical_.size()));
    }
    return "/";
}

bool root_from_environment(sim_root* root, std::string* error) {
    const char* dir = std::getenv(root_variable);
    if (dir == nullptr || *dir == '\0') {
        *error = std::string(root_variable) +
                 " is not set: it must name a simulated host made by kestsim init";
        return false;
    }
    return sim_root::open(dir, root, error);
}

}  // namespace kest::sim
