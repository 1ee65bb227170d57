// A real (posix) host with a few faults a test can switch on: chosen paths
// reported as device nodes (by their name, by a descriptor opened on them, or
// differently by each, as when a name is given to another file between a look
// at it and its open), a file renamed onto a path just before it is opened,
// opens that fail, reads that fail or come in short pieces, and a look at the
// opens and requests made. Everything else is the real system call. A
// positioned read is a read for every fault and count, so a test means the
// same whichever of the two the library uses.
#pragma once

#include <cerrno>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/posix_double.h"

namespace kest::test {

class fault_posix_host : public posix_double {
public:
    // stat of path (a real file), and fstat of a descriptor opened on it,
    // answer a device node of type (type_blk or type_chr) with that minor
    // number.
    void report_node(const std::string& path, std::uint32_t type, devno_t minor) {
        nodes_[path] = {type, minor};
        opened_nodes_[path] = {type, minor};
    }
    // A descriptor opened on path from now on is of type (any file type, with
    // that minor number), whatever stat of the name says.
    void report_opened(const std::string& path, std::uint32_t type, devno_t minor = 0) {
        opened_nodes_[path] = {type, minor};
    }
    // The next open of path first renames replacement onto it: the name is
    // given to another file after whatever look at it came before the open.
    void replace_before_open(const std::string& path, const std::string& replacement) {
        replacements_[path] = replacement;
    }
    // Every open of path fails with err.
    void fail_open(const std::string& path, int err) { open_errors_[path] = err; }
    // The path and flags of every open asked for, in order.
    std::vector<std::pair<std::string, int>> opens;
    // The read (plain or positioned) after the next `after` ones fails with
    // err and moves nothing.
    void fail_read(int after, int err = EIO) {
        fail_after_ = after;
        fail_errno_ = err;
    }
    // The seek after the next `after` ones fails with err.
    void fail_seek(int after, int err = EIO) {
        seek_fail_after_ = after;
        seek_errno_ = err;
    }
    // Every read moves at most max bytes (0: no limit).
    void limit_reads(std::size_t max) { read_limit_ = max; }
    int reads() const { return reads_; }
    // Seeks, and writes plain or positioned, asked for so far.
    int seeks() const { return seeks_; }
    int writes() const { return writes_; }
    // Called with every request; its answer is the request's result.
    std::function<int(int fd, unsigned long request, void* arg)> on_ioctl;

    int stat(const char* path, host_stat* st) override {
        const int rc = wrapped().stat(path, st);
        const auto node = nodes_.find(path);
        if (rc == 0 && node != nodes_.end()) {
            st->mode = node->second.first | (st->mode & 07777);
            st->rdev = host::dev_make(7, node->second.second);
        }
        return rc;
    }
    int fstat(int fd, host_stat* st) override {
        const int rc = wrapped().fstat(fd, st);
        const auto opened = opened_fds_.find(fd);
        if (rc == 0 && opened != opened_fds_.end()) {
            st->mode = opened->second.first | (st->mode & 07777);
            st->rdev = host::dev_make(7, opened->second.second);
        }
        return rc;
    }
    int open(const char* path, int flags, unsigned mode) override {
        opens.emplace_back(path, flags);
        if (const auto err = open_errors_.find(path); err != open_errors_.end()) {
            errno = err->second;
            return -1;
        }
        if (const auto r = replacements_.find(path); r != replacements_.end()) {
            const std::string replacement = r->second;
            replacements_.erase(r);
            if (wrapped().rename(replacement.c_str(), path) != 0) return -1;
        }
        const int fd = wrapped().open(path, flags, mode);
        const auto node = opened_nodes_.find(path);
        if (fd >= 0 && node != opened_nodes_.end()) opened_fds_[fd] = node->second;
        return fd;
    }
    int close(int fd) override {
        opened_fds_.erase(fd);
        return wrapped().close(fd);
    }
    long read(int fd, void* buf, std::size_t count) override {
        if (!read_allowed(count)) return -1;
        return wrapped().read(fd, buf, count);
    }
    long pread(int fd, void* buf, std::size_t count, std::int64_t offset) override {
        if (!read_allowed(count)) return -1;
        return wrapped().pread(fd, buf, count, offset);
    }
    long write(int fd, const void* buf, std::size_t count) override {
        ++writes_;
        return wrapped().write(fd, buf, count);
    }
    long pwrite(int fd, const void* buf, std::size_t count, std::int64_t offset) override {
        ++writes_;
        return wrapped().pwrite(fd, buf, count, offset);
    }
    std::int64_t lseek(int fd, std::int64_t offset, int whence) override {
        ++seeks_;
        if (seek_fail_after_ >= 0 && seek_fail_after_-- == 0) {
            errno = seek_errno_;
            return -1;
        }
        return wrapped().lseek(fd, offset, whence);
    }
    int ioctl(int fd, unsigned long request, void* arg) override {
        if (on_ioctl) return on_ioctl(fd, request, arg);
        return wrapped().ioctl(fd, request, arg);
    }

private:
    // Counts a read and applies the read faults: false (errno set) when it
    // is to fail, else count cut to the read limit.
    bool read_allowed(std::size_t& count) {
        ++reads_;
        if (fail_after_ >= 0 && fail_after_-- == 0) {
            errno = fail_errno_;
            return false;
        }
        if (read_limit_ != 0 && count > read_limit_) count = read_limit_;
        return true;
    }

    std::map<std::string, std::pair<std::uint32_t, devno_t>> nodes_;
    std::map<std::string, std::pair<std::uint32_t, devno_t>> opened_nodes_;
    std::map<int, std::pair<std::uint32_t, devno_t>> opened_fds_;
    std::map<std::string, int> open_errors_;
    std::map<std::string, std::string> replacements_;
    int fail_after_ = -1;
    int fail_errno_ = EIO;
    int seek_fail_after_ = -1;
    int seek_errno_ = EIO;
    std::size_t read_limit_ = 0;
    int reads_ = 0;
    int seeks_ = 0;
    int writes_ = 0;
};

}  // namespace kest::test
