// Hosts on the real system calls that answer some calls as the test sets them,
// for what a test cannot make happen on the real machine.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "tests/support/posix_double.h"

namespace kest::test {

// A host whose stat answers a chosen mode and size, for node types that a
// test cannot make on the real system.
class mode_host : public posix_double {
public:
    int stat(const char*, kest::host_stat* st) override {
        if (mode == 0) {
            errno = ENOENT;
            return -1;
        }
        st->mode = mode;
        st->size = size;
        return 0;
    }
    std::uint32_t mode = 0;
    std::int64_t size = 0;
};

// A host whose every write moves only half the bytes it is asked for.
class half_write_host : public posix_double {
public:
    long write(int fd, const void* buf, std::size_t count) override {
        return wrapped().write(fd, buf, count / 2);
    }
};

// A host whose lseek answers what the test chooses.
class seek_host : public posix_double {
public:
    std::int64_t lseek(int, std::int64_t offset, int) override {
        asked = offset;
        if (fail) {
            errno = EINVAL;
            return -1;
        }
        return offset + drift;
    }
    bool fail = false;
    std::int64_t drift = 0;
    std::int64_t asked = 0;
};

// The real host, but with every absolute path that stdio opens taken inside
// a test directory, so that a catalogue can be installed without touching the
// machine's own /usr/lib/locale. It counts the opens.
class rooted_host : public posix_double {
public:
    explicit rooted_host(std::string root) : root_(std::move(root)) {}
    std::FILE* fopen(const char* path, const char* mode) override {
        opened.push_back(path);
        const std::string real = path[0] == '/' ? root_ + path : path;
        return wrapped().fopen(real.c_str(), mode);
    }
    std::vector<std::string> opened;

private:
    std::string root_;
};

// The real host with every absolute path that names a file taken inside a
// test directory, on which every other run always wins the lock: each link
// finds the lock name taken, and the lock is gone again before it can be
// opened.
class lost_lock_race_host : public posix_double {
public:
    lost_lock_race_host(std::string root, std::string lock)
        : root_(std::move(root)), lock_(std::move(lock)) {}
    int open(const char* path, int flags, unsigned mode) override {
        if (path == lock_) {
            errno = ENOENT;
            return -1;
        }
        return wrapped().open(inside(path).c_str(), flags, mode);
    }
    int stat(const char* path, kest::host_stat* st) override {
        return wrapped().stat(inside(path).c_str(), st);
    }
    int unlink(const char* path) override {
        return wrapped().unlink(inside(path).c_str());
    }
    int link(const char*, const char*) override {
        ++links;
        errno = EEXIST;
        return -1;
    }
    int list_directory(const char* path, std::vector<std::string>* names) override {
        return wrapped().list_directory(inside(path).c_str(), names);
    }
    int links = 0;

private:
    std::string inside(const char* path) const {
        return path[0] == '/' ? root_ + path : std::string(path);
    }
    std::string root_;
    std::string lock_;
};

// A host whose file tree and outside programs the test sets up: a program's
// answer is its scripted output, cut to the caller's output limit as the real
// host keeps it; every run is recorded with its streams.
class tool_host : public posix_double {
public:
    std::map<std::string, kest::host_stat> tree;
    std::map<std::string, std::string> answers;  // program path -> its output
    bool start_fails = false;
    std::vector<kest::child_spec> runs;

    int stat(const char* path, kest::host_stat* st) override {
        auto it = tree.find(path);
        if (it == tree.end()) {
            errno = ENOENT;
            return -1;
        }
        *st = it->second;
        return 0;
    }

    int run(const kest::child_spec& child, kest::child_result* result) override {
        runs.push_back(child);
        if (start_fails) {
            errno = ENOENT;
            return -1;
        }
        result->wait_status = 0;
        const std::string& out = answers[child.path];
        result->output = out.substr(0, child.output_limit);
        return 0;
    }

    void add(const std::string& path, std::uint32_t type, kest::devno_t rdev = 0) {
        kest::host_stat st;
        st.mode = type | 0644;
        st.rdev = rdev;
        tree[path] = st;
    }
    // A volume of disk group dg: raw and block node with the same minor.
    void volume(const std::string& dg, const std::string& name, kest::devno_t minor) {
        add("/dev/zr/rdsk/" + dg + "/" + name, kest::type_chr, kest::host::dev_make(270, minor));
        add("/dev/zr/dsk/" + dg + "/" + name, kest::type_blk, kest::host::dev_make(271, minor));
    }
    void tool(const std::string& path, const std::string& output) {
        add(path, kest::type_reg);
        answers[path] = output;
    }
    int runs_of(const std::string& path) const {
        int n = 0;
        for (const auto& r : runs) n += r.path == path;
        return n;
    }
};

}  // namespace kest::test
