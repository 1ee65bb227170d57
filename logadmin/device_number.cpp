// Kept apart from the log device names so that a program that needs only a
// node's device number (the volume builders) does not take in the command's
// usage exit with them.
#include "logadmin/log_device_names.h"

#include "host/host.h"
#include "runtime/messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

std::uint32_t ks_get_volnum(const char* path) {
    kest::host_stat st;
    if (host().stat(path, &st) != 0) {
        const int err = errno;
        zr_iprintf(stderr, MM_ERROR, ":2706:Cannot stat device %s: %s\n", path, std::strerror(err));
        return 0;
    }
    return st.rdev;
}
