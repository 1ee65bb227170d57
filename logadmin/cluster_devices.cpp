// The cluster requests on cluster log device nodes and the disk group recovery
// request on the admin device.
#include "logadmin/cluster_devices.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "host/host.h"
#include "runtime/host_fd.h"
#include "runtime/messages.h"

namespace {

constexpr const char* cluster_prefix = "/dev/kest/czrlog";
constexpr const char* log_dir = "/dev/kest/";

const char* shown(const char* text) { return text != nullptr ? text : ""; }

// Why a cluster request did not answer 0: the system's text for a failed call;
// a positive answer sets no error number, so it is named as what it is.
std::string refusal_text(int result, int err) {
    if (result < 0) return std::strerror(err);
    return "Unexpected driver answer " + std::to_string(result);
}

// One cluster request that passes the address of a word the driver may use
// as it likes. The open and refusal messages are the caller's.
int word_request(const char* path, std::uint32_t request, const char* open_message,
                 const char* refusal_message) {
    host_fd fd(host().open(path, O_RDWR, 0));
    if (!fd.valid()) {
        const int err = errno;
        zr_iprintf(stderr, MM_ERROR, open_message, shown(path), std::strerror(err));
        return -1;
    }
    std::uint32_t word = 0;
    errno = 0;
    const int result = host().ioctl(fd.get(), request, &word);
    if (result == 0) return 0;
    const int err = errno;
    zr_iprintf(stderr, MM_ERROR, refusal_message, shown(path), refusal_text(result, err).c_str());
    return -1;
}

}  // namespace

int ks_is_clusterdevice(const char* name) {
    if (name == nullptr) return 0;
    // A name without a leading slash lies under /dev/kest/; comparing the two
    // parts in turn needs no composed copy, so no name is too long here.
    const std::size_t dir_len = std::strlen(log_dir);
    if (name[0] == '/') return std::strncmp(name, cluster_prefix, std::strlen(cluster_prefix)) == 0;
    return std::strncmp(name, cluster_prefix + dir_len, std::strlen(cluster_prefix) - dir_len) == 0;
}

int ks_cquery_device(const char* path, ks_cluster_info* info) {
    host_fd fd(host().open(path, O_RDWR, 0));
    if (!fd.valid()) {
        const int err = errno;
        zr_iprintf(stderr, MM_ERROR, ":3203: Cannot open: %s: %s\n", shown(path),
                   std::strerror(err));
        return -1;
    }
    errno = 0;
    const int result = host().ioctl(fd.get(), KS_CLUSTER_QUERY, info);
    if (result == 0) return 0;
    const int err = errno;
    zr_iprintf(stderr, MM_ERROR, ":3204: Could not query: %s: %s\n", shown(path),
               refusal_text(result, err).c_str());
    return -1;
}

int ks_device_recover(const char* path, std::uint32_t request) {
    return word_request(path, request, ":3214: Cannot open: %s: %s\n",
                        ":3215: Could not recover: %s: %s\n");
}

int ks_master_device(const char* path) {
    ks_cluster_info info{};
    if (ks_cquery_device(path, &info) != 0) return -1;
    // A refused recovery has said so; the master request decides all the same.
    if ((info.cl_flags & KS_CL_NEEDS_RECOVERY) != 0) ks_device_recover(path, KS_CLUSTER_RECOVER);
    return word_request(path, KS_CLUSTER_MASTER, ":3199: Cannot open: %s: %s\n",
                        ":3200: Could not master: %s: %s\n");
}

int ks_release_device(const char* path) {
    return word_request(path, KS_CLUSTER_RELEASE, ":3201: Cannot open: %s: %s\n",
                        ":3202: Could not release: %s: %s\n");
}

int ks_recover_dg(std::uint32_t value) {
    host_fd fd(host().open(ks_admin_device, O_RDWR, 0));
    if (!fd.valid()) {
        const int err = errno;
        zr_iprintf(stderr, MM_ERROR, ":3216:Cannot open %s: error: %s\n", "kest admin device",
                   std::strerror(err));
        return err;
    }
    ks_admin_req req{};
    req.ar_cmd = KS_ADMIN_RECOVER_DG;
    req.ar_arg = value;
    return host().ioctl(fd.get(), KS_ADMIN_IOCTL, &req);
}
