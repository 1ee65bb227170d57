#include "logadmin/log_device_names.h"

#include "host/host.h"
#include "host/log_driver.h"
#include "logadmin/usage_exit.h"
#include "runtime/messages.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

constexpr int local_max = 31;
constexpr int cluster_max = 32;

// Reads a number as atoi does (leading white space, one sign, digits up to
// the first non-digit, none giving 0), but a run of digits too long for an
// int saturates at INT_MAX or INT_MIN instead of overflowing: every such
// value is out of the device range anyway.
int read_device_number(const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\v' || *text == '\f' ||
           *text == '\r')
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > limit) value = limit;
    }
    return static_cast<int>(negative ? -value : value);
}

bool has_prefix(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

char* ks_get_devname(const char* name, int fatal) {
    // Zero at start and overwritten by every call; the caller copies it.
    static char full_name[128];

    if (strnlen(name, ks_devname_max + 1) > ks_devname_max) {
        zr_iprintf(stderr, MM_ERROR, ":2700:Invalid device %s\n", name);
        return nullptr;
    }
    std::memset(full_name, 0, sizeof full_name);
    std::snprintf(full_name, sizeof full_name, "%s%s", name[0] == '/' ? "" : ks_log_device_dir, name);

    bool is_log_device = false;
    if (has_prefix(full_name, ks_local_log_prefix)) {
        const int n = read_device_number(full_name + sizeof ks_local_log_prefix - 1);
        is_log_device = n >= 1 && n <= local_max;
    } else if (has_prefix(full_name, ks_cluster_log_prefix)) {
        const int n = read_device_number(full_name + sizeof ks_cluster_log_prefix - 1);
        is_log_device = n >= 1 && n <= cluster_max;
    }
    if (!is_log_device) {
        if (fatal) {
            zr_iprintf(stderr, MM_ERROR, ":2701:%s is not a Kestrel device\n", full_name);
            ks_usage_exit();
        }
        return nullptr;
    }

    kest::host_stat st;
    if (host().stat(full_name, &st) != 0) {
        const int err = errno;
        zr_iprintf(stderr, MM_ERROR, ":2702:Cannot stat device %s: %s\n", full_name,
                   std::strerror(err));
        return nullptr;
    }
    if ((st.mode & kest::type_mask) != kest::type_chr) {
        zr_iprintf(stderr, MM_ERROR, ":2703:%s is not a character device\n", full_name);
        return nullptr;
    }
    return full_name;
}

std::uint32_t ks_get_volnum(const char* path) {
    kest::host_stat st;
    if (host().stat(path, &st) != 0) {
        const int err = errno;
        zr_iprintf(stderr, MM_ERROR, ":2706:Cannot stat device %s: %s\n", path, std::strerror(err));
        return 0;
    }
    return st.rdev;
}
