/*
 * Builds a simulated host's tree in a fixed order: the target is checked, then come the
 * directories, the empty state files and database, the device nodes, the tool links and finally
 * the marker. The first step that fails stops the rest and leaves its message in error. Nothing is
 * undone, so once something has been made in the directory, a second attempt there is refused as
 * not empty until it is cleared.
 */
#include "host/sim/init_root.h"

#include "host/log_driver.h"
#include "host/zrfs_interface.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "host/sim/node_table.h"
#include "host/sim/sim_root.h"
#include "host/sim/state_db.h"
#include "host/sim/state_text.h"
#include "host/sim/text_files.h"
#include "host/sim/unique_fd.h"

namespace kest::sim {
namespace {

// Simulated paths, mapped below the root by root.real(). They must exist before the files are
// made, because make_file creates no parents.
constexpr std::string_view host_directories[] = {
    "/etc/kest", "/dev/kest", "/dev/zr/dsk", "/dev/zr/rdsk", "/dev/dsk",
    "/dev/rdsk", "/usr/sbin", "/opt/HLMXzrfs/sbin", "/.sim", "/.sim/images",
};

// mkdir -p of a real path; an existing directory is fine.
bool make_directories(const std::string& path, std::string* error) {
    // Makes each prefix that ends before a slash, then the whole path: "/a/b" gives "/a" at i = 2
    // and "/a/b" at i = 4. Starting at 1 skips the empty prefix before the leading slash.
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            *error = "cannot make directory " + part + ": " + error_text(errno);
            return false;
        }
    }
    // mkdir also reports EEXIST when the name belongs to a plain file, so only this check proves
    // that the result is a directory.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = path + " is not a directory";
        return false;
    }
    return true;
}

// The character nodes every host has.
struct host_node {
    std::string_view path;
    devno_t major;
    devno_t minor;
    std::string_view role;
};

bool is_empty_directory(const std::string& path, std::string* error) {
    // The owning pointer closes the directory on each of the return paths below.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    if (!dir) {
        *error = "cannot read " + path + ": " + error_text(errno);
        return false;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            *error = path + " is not empty";
            return false;
        }
    }
    return true;
}

bool make_file(const std::string& path, std::string_view text, std::string* error) {
    // O_EXCL makes an existing file an error instead of writing into it.
    unique_fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.valid() || !write_all(fd.get(), text)) {
        *error = "cannot create " + path + ": " + error_text(errno);
        return false;
    }
    return true;
}

}  // namespace

bool init_root(std::string_view dir, std::string_view sim_bin_dir, std::string* error) {
    sim_root root;
    if (!sim_root::at(dir, &root, error)) return false;
    struct stat st;
    // Tested before emptiness, since an existing host is not empty either and would otherwise get
    // the less helpful message.
    if (::stat(root.state_path(marker_file).c_str(), &st) == 0) {
        *error = root.dir() + " is a simulated host already";
        return false;
    }
    if (::stat(root.dir().c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            *error = root.dir() + " is not a directory";
            return false;
        }
        if (!is_empty_directory(root.dir(), error)) return false;
    } else if (!make_directories(root.dir(), error)) {
        return false;
    }

    for (auto d : host_directories) {
        if (!make_directories(root.real(d), error)) return false;
    }
    if (!make_file(root.real("/etc/mnttab"), "", error) ||
        !make_file(root.state_path(journal_file), "", error) ||
        !state_db::create(root, error)) {
        return false;
    }
    const host_node nodes[] = {
        {ks_admin_device, admin_major, admin_minor, role_admin},
        {"/dev/null", memory_major, null_minor, role_null},
        {"/dev/zero", memory_major, zero_minor, role_zero},
        {zrportal_path, portal_major, portal_minor, role_portal},
    };
    for (const auto& n : nodes) {
        // Each node is a character device, the type add_node records along with its numbers and
        // role.
        node_record node;
        node.path = n.path;
        node.type = 'c';
        node.major = n.major;
        node.minor = n.minor;
        node.role = std::string(n.role);
        if (!add_node(root, node, error)) return false;
    }

    for (const auto& tool : tool_links) {
        std::string target(sim_bin_dir);
        target += '/';
        target.append(tool.program);
        // A tool that is absent or not executable is left out without failing the whole set-up.
        if (::access(target.c_str(), X_OK) != 0) continue;
        std::string link = root.real(tool.path);
        // The link stores target as it stands, and a relative one would be resolved from the
        // link's own directory, so sim_bin_dir must be absolute.
        if (::symlink(target.c_str(), link.c_str()) != 0) {
            *error = "cannot link " + link + " to " + target + ": " + error_text(errno);
            return false;
        }
    }
    return make_file(root.state_path(marker_file), "kestrel simulated host\n", error);
}

}  // namespace kest::sim
