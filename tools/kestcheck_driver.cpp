/*
 * Puts two questions to the log driver and returns each reply as an answer object, with the errno
 * of a failed call in err. The first, which log device a volume is bound to, goes through an admin
 * descriptor that is opened once and kept. The second opens a log device by path for one query and
 * lists its volumes.
 */
#include "tools/kestcheck_driver.h"

#include "host/host.h"
#include "host/log_driver.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>

namespace kestcheck {
namespace {

// The driver's answer names a log device only when it lies under its
// directory; anything else (an empty answer included) means none.
constexpr const char* log_dir_prefix = "/dev/kest";

template <std::size_t n>
std::string field_text(const char (&field)[n]) {
    return std::string(field, ks_field_length(field));
}

}  // namespace

// A failed open is not reported here but by each later where(). The second initializer reads both
// fd_ and the errno that open left, so fd_ has to be declared before open_err_.
admin_device::admin_device()
    : fd_(host().open(ks_admin_device, O_RDWR, 0)), open_err_(fd_.valid() ? 0 : errno) {}

volume_answer admin_device::where(const std::string& volume) {
    volume_answer answer;
    if (!fd_.valid()) {
        answer.err = open_err_;
        return answer;
    }
    ks_voldev vd{};
    if (!ks_field_put(vd.vd_vol, volume.c_str())) {
        answer.err = ENAMETOOLONG;
        return answer;
    }
    ks_admin_req req{};
    req.ar_cmd = KS_ADMIN_GET_DEVICE;
    // The request carries only the address of vd, and the answer is read back from vd_dev, so vd
    // must stay alive across the ioctl.
    req.ar_arg = reinterpret_cast<std::uintptr_t>(&vd);
    if (host().ioctl(fd_.get(), KS_ADMIN_IOCTL, &req) < 0) {
        answer.err = errno;
        return answer;
    }
    const std::string device = field_text(vd.vd_dev);
    if (device.compare(0, std::strlen(log_dir_prefix), log_dir_prefix) == 0) {
        answer.is = binding::held;
        answer.device = device;
    } else {
        answer.is = binding::none;
    }
    return answer;
}

device_answer ask_device(const std::string& path) {
    device_answer answer;
    host_fd fd(host().open(path.c_str(), O_RDWR, 0));
    if (!fd.valid()) {
        answer.err = errno;
        return answer;
    }
    ks_cfg_info info{};
    if (host().ioctl(fd.get(), KS_CFG_QUERY, &info) < 0) {
        // EEXIST counts as an answer, not a failure: the state becomes undefined and err stays
        // unset.
        if (errno != EEXIST) {
            answer.err = errno;
            return answer;
        }
        answer.state = device_answer::kind::undefined;
    } else {
        answer.state = device_answer::kind::defined;
        for (const ks_volrec& rec : info.ci_vol) {
            std::string volume = field_text(rec.vr_path);
            if (!volume.empty()) answer.volumes.push_back(std::move(volume));
        }
    }
    if (fd.close() != 0) {
        // errno is saved first because replacing the answer may change it; the volumes already
        // collected are dropped.
        const int err = errno;
        answer = device_answer{};
        answer.err = err;
    }
    return answer;
}

}  // namespace kestcheck
