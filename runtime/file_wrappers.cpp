// File wrappers for the configuration and lock files and the driver's nodes:
// each is the host call, a test of its result and the message on failure.
#include "runtime/file_wrappers.h"

#include "host/host.h"
#include "runtime/messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const char* shown(const char* text) { return text != nullptr ? text : ""; }

enum class direction { in, out };

// One transfer of exactly length bytes. A short transfer sets no error of its
// own, so the message says how far it got instead of naming whatever error
// an earlier call left behind.
int transfer(direction dir, int fd, void* buf, int length, const char* name,
             const char* message) {
    long n = -1;
    if (buf == nullptr || length < 0) {
        errno = EINVAL;
    } else {
        const auto count = static_cast<std::size_t>(length);
        n = dir == direction::in ? host().read(fd, buf, count) : host().write(fd, buf, count);
        if (n == length) return 0;
    }
    const int err = errno;
    char reason[64];
    if (n >= 0) {
        std::snprintf(reason, sizeof reason, "%s %ld of %d bytes",
                      dir == direction::in ? "read" : "wrote", n, length);
    } else {
        std::snprintf(reason, sizeof reason, "%s", std::strerror(err));
    }
    zr_iprintf(stderr, MM_ERROR, message, shown(name), reason);
    errno = err;
    return 1;
}

}  // namespace

std::FILE* ks_fopen(const char* path, const char* mode) {
    std::FILE* f = path != nullptr && mode != nullptr ? host().fopen(path, mode) : nullptr;
    if (f == nullptr) zr_iprintf(stderr, MM_ERROR, ":2692:Cannot open file %s\n", shown(path));
    return f;
}

int ks_fclose(std::FILE* stream) { return stream != nullptr ? host().fclose(stream) : EOF; }

int ks_open(const char* path, int flags, int mode) {
    const int fd = path != nullptr ? host().open(path, flags, static_cast<unsigned>(mode)) : -1;
    if (fd < 0) zr_iprintf(stderr, MM_ERROR, ":2693:Cannot open file %s\n", shown(path));
    return fd < 0 ? -1 : fd;
}

int ks_close(int fd) { return host().close(fd); }

int ks_read(int fd, void* buf, int length, const char* name) {
    return transfer(direction::in, fd, buf, length, name, ":2694:Problem reading file %s: %s\n");
}

int ks_write(int fd, const void* buf, int length, const char* name) {
    // The buffer is only read from on this road.
    return transfer(direction::out, fd, const_cast<void*>(buf), length, name,
                    ":2695:Problem writing file %s: %s\n");
}
