// A descriptor opened through the host that is closed when it goes out of
// scope, so that every road out of a routine releases it. The closing keeps
// errno as it was, for callers that report the error of an earlier call;
// close() closes early and gives the result, for callers that must know it;
// release() hands the descriptor over to a new owner without closing it.
#pragma once

#include <cerrno>

#include "host/host.h"

class host_fd {
public:
    explicit host_fd(int fd) : fd_(fd) {}
    host_fd(const host_fd&) = delete;
    host_fd& operator=(const host_fd&) = delete;
    ~host_fd() {
        if (fd_ < 0) return;
        const int err = errno;
        host().close(fd_);
        errno = err;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int close() {
        const int fd = fd_;
        fd_ = -1;
        return host().close(fd);
    }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};
