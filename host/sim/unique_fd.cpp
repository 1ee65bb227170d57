/*
 * Hands a descriptor from one owner to another, closing whatever the receiver held; -1 stands for
 * no descriptor.
 */
#include "host/sim/unique_fd.h"

#include <unistd.h>

namespace kest::sim {

unique_fd& unique_fd::operator=(unique_fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

int unique_fd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void unique_fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

}  // namespace kest::sim
