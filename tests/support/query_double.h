// The mount and device queries' tests see the simulated host through this
// double. It counts the descriptors opened through it and not yet closed,
// keeps every program run asked for (path, argument vector and streams), and
// makes the few answers that neither the simulated host nor a fail rule can
// give: opens of a path that fail, fstatvfs that fails, a descriptor opened
// on a name that is of another type than the name (the name given to another
// file between a look at it and its open), a program that cannot be started,
// and a label read answering a slice number no label holds. Everything else
// is the wrapped host's own answer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/forwarding_host.h"

namespace kest::test {

class query_double : public forwarding_host {
public:
    using forwarding_host::forwarding_host;

    int open_descriptors() const { return static_cast<int>(open_.size()); }
    std::vector<child_spec> runs;

    // Opens of path (as the caller names it) fail with err: count of them
    // (all when negative) after the next `after` ones.
    void fail_open(const std::string& path, int err, int count = -1, int after = 0);
    // Every fstatvfs fails with err (0: none does).
    int fstatvfs_errno = 0;
    // A descriptor opened on path from now on is of type, whatever stat of
    // the name says.
    void opens_as(const std::string& path, std::uint32_t type) { opened_types_[path] = type; }
    // No program starts (EAGAIN).
    bool start_fails = false;
    // read_vtoc answers this value with an empty label, on any descriptor.
    std::optional<int> vtoc_answer;

    int open(const char* path, int flags, unsigned mode) override;
    int close(int fd) override;
    int fstat(int fd, host_stat* st) override;
    int fstatvfs(int fd, host_statvfs* st) override;
    int run(const child_spec& child, child_result* result) override;
    int read_vtoc(int fd, dk_label* label) override;

private:
    struct open_rule {
        int err;
        int count;
        int after;
    };
    std::map<std::string, open_rule> open_rules_;
    std::map<std::string, std::uint32_t> opened_types_;
    std::set<int> open_;
    std::map<int, std::uint32_t> fd_types_;
};

}  // namespace kest::test
