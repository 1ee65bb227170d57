/*
 * Answers stat from a map keyed by exact path strings and getcwd from a stored string. One host at
 * a time lives in `current`: install_fake_host makes it and hands its raw pointer to set_host, and
 * the other helpers dereference it, so the install has to come first.
 */
#include "tests/support/naming_fake_host.h"

#include "tests/support/posix_double.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace naming_test {
namespace {

// Answers path examinations and the current directory from the test's own
// table; every other call is the real one.
class fake_host : public kest::test::posix_double {
public:
    std::map<std::string, kest::host_stat> tree;
    std::string cwd = "/";
    bool cwd_fails = false;
    int stats = 0;

    int stat(const char* path, kest::host_stat* st) override {
        // Counted before the lookup, so failed examinations are included.
        ++stats;
        // As the system does: a trailing "/" asks for a directory.
        std::string key = path;
        // The size test keeps "/" itself from being stripped to nothing; "/a//" becomes "/a" with
        // want_dir set.
        const bool want_dir = key.size() > 1 && key.back() == '/';
        while (key.size() > 1 && key.back() == '/') key.pop_back();
        auto it = tree.find(key);
        if (it == tree.end()) {
            errno = ENOENT;
            return -1;
        }
        if (want_dir && (it->second.mode & kest::type_mask) != kest::type_dir) {
            errno = ENOTDIR;
            return -1;
        }
        *st = it->second;
        return 0;
    }

    char* getcwd(char* buf, std::size_t size) override {
        if (cwd_fails) {
            errno = EACCES;
            return nullptr;
        }
        // The terminator needs a byte too: "/tmp" fits a size of 5, while 4 gives ERANGE.
        if (cwd.size() + 1 > size) {
            errno = ERANGE;
            return nullptr;
        }
        std::memcpy(buf, cwd.c_str(), cwd.size() + 1);
        return buf;
    }
};

std::unique_ptr<fake_host> current;

kest::host_stat with_type(std::uint32_t type) {
    kest::host_stat st;
    st.mode = type | 0644;
    return st;
}

}  // namespace

void install_fake_host() {
    current = std::make_unique<fake_host>();
    current->tree["/"] = with_type(kest::type_dir);
    kest::set_host(current.get());
}

// Paths go in without a trailing "/", since stat strips it before the lookup. Parents are not
// added: "/a/b" alone leaves "/a" answering ENOENT.
void add_dir(const std::string& path) { current->tree[path] = with_type(kest::type_dir); }

void add_file(const std::string& path) { current->tree[path] = with_type(kest::type_reg); }

void add_node(const std::string& path, char type, kest::devno_t major, kest::devno_t minor) {
    kest::host_stat st = with_type(type == 'b' ? kest::type_blk : kest::type_chr);
    st.rdev = kest::host::dev_make(major, minor);
    current->tree[path] = st;
}

void set_cwd(const std::string& path) {
    current->cwd = path;
    current->cwd_fails = false;
}

void fail_cwd() { current->cwd_fails = true; }

int stat_calls() { return current->stats; }

}  // namespace naming_test
