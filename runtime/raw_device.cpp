// Raw device wrappers for log volumes: one host call each; a failure is
// reported only when the caller names the device (or asks for the report).
#include "runtime/raw_device.h"

#include "host/host.h"
#include "runtime/messages.h"

#include <cerrno>
#include <cstring>

namespace {

enum class direction { in, out };

long raw_transfer(direction dir, int fd, void* buf, long length, const char* name,
                  const char* message) {
    long n = -1;
    if (buf == nullptr || length < 0) {
        errno = EINVAL;
    } else {
        const auto count = static_cast<std::size_t>(length);
        n = dir == direction::in ? host().read(fd, buf, count) : host().write(fd, buf, count);
    }
    if (n < 0 && name != nullptr) {
        const int err = errno;
        zr_iprintf(stderr, MM_ERROR, message, name, std::strerror(err));
        errno = err;
    }
    return n < 0 ? -1 : n;
}

}  // namespace

int ks_ropen(const char* path, int flags, int mode, int report) {
    const int fd = path != nullptr ? host().open(path, flags, static_cast<unsigned>(mode)) : -1;
    if (fd < 0 && report != 0) {
        const int err = errno;
        zr_iprintf(stderr, MM_ERROR, ":2696:Cannot open device %s\n", path != nullptr ? path : "");
        errno = err;
    }
    return fd < 0 ? -1 : fd;
}

int ks_rclose(int fd) { return host().close(fd); }

std::int64_t ks_rlseek(int fd, std::int64_t offset, int whence, const char* name) {
    const std::int64_t at = host().lseek(fd, offset, whence);
    if (at < 0 && name != nullptr) {
        const int err = errno;
        // The block number is printed whole, however large the offset.
        zr_iprintf(stderr, MM_ERROR, ":2697:Cannot lseek device %s to block number %lld: %s\n",
                   name, static_cast<long long>(offset / 512), std::strerror(err));
        errno = err;
    }
    return at == -1 || at != offset ? -1 : 0;
}

long ks_rread(int fd, void* buf, long length, const char* name) {
    return raw_transfer(direction::in, fd, buf, length, name, ":2698:Cannot read device %s: %s\n");
}

long ks_rwrite(int fd, const void* buf, long length, const char* name) {
    // The buffer is only read from on this road.
    return raw_transfer(direction::out, fd, const_cast<void*>(buf), length, name,
                        ":2699:Cannot write device %s: %s\n");
}
