/*
 * Puts the test's rules in front of a wrapped host. open ties the tables together: it matches the
 * path against the rules, records the new descriptor, and carries a type set for the path over to
 * that descriptor, where fstat finds it until close.
 */
#include "tests/support/query_double.h"

#include <cerrno>

namespace kest::test {

void query_double::fail_open(const std::string& path, int err, int count, int after) {
    open_rules_[path] = open_rule{err, count, after};
}

int query_double::open(const char* path, int flags, unsigned mode) {
    const std::string name = path != nullptr ? path : "";
    if (auto rule = open_rules_.find(name); rule != open_rules_.end() && rule->second.count != 0) {
        // With count 2 and after 1, the first open passes, the next two fail and the fourth
        // passes; a negative count is never used up.
        if (rule->second.after > 0) {
            --rule->second.after;
        } else {
            if (rule->second.count > 0) --rule->second.count;
            errno = rule->second.err;
            return -1;
        }
    }
    const int fd = wrapped().open(path, flags, mode);
    if (fd < 0) return fd;
    open_.insert(fd);
    if (const auto type = opened_types_.find(name); type != opened_types_.end())
        fd_types_[fd] = type->second;
    return fd;
}

// A descriptor is released by its close whatever the close answers.
int query_double::close(int fd) {
    // Both records go, so a reused descriptor number does not inherit the old type.
    open_.erase(fd);
    fd_types_.erase(fd);
    return wrapped().close(fd);
}

int query_double::fstat(int fd, host_stat* st) {
    const int r = wrapped().fstat(fd, st);
    if (const auto type = fd_types_.find(fd); r == 0 && type != fd_types_.end())
        st->mode = type->second | (st->mode & 07777);
    return r;
}

int query_double::fstatvfs(int fd, host_statvfs* st) {
    if (fstatvfs_errno != 0) {
        errno = fstatvfs_errno;
        return -1;
    }
    return wrapped().fstatvfs(fd, st);
}

int query_double::run(const child_spec& child, child_result* result) {
    // Recorded before the refusal, so a run that cannot start is kept too.
    runs.push_back(child);
    if (start_fails) {
        errno = EAGAIN;
        return -1;
    }
    return wrapped().run(child, result);
}

int query_double::read_vtoc(int fd, dk_label* label) {
    if (!vtoc_answer) return wrapped().read_vtoc(fd, label);
    *label = dk_label{};
    return *vtoc_answer;
}

}  // namespace kest::test
