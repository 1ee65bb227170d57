/*
 * Asks the log driver where a volume is held, through an admin device kept open across questions,
 * and what a log device holds, through a descriptor opened for that one query. Each answer starts
 * as unknown and changes only once the driver has replied; a failure records its errno.
 */
#include "tools/kestcheck/kestcheck_driver.h"

#include "host/host.h"
#include "host/log_driver.h"
#include "logadmin/driver_requests.h"

#include <cerrno>
#include <fcntl.h>

namespace kestcheck {

// fd_ is declared before open_err_ and so is set first; the other order would test a descriptor
// not yet constructed.
admin_device::admin_device()
    : fd_(host().open(ks_admin_device, O_RDWR, 0)), open_err_(fd_.valid() ? 0 : errno) {}

volume_answer admin_device::where(const std::string& volume) {
    volume_answer answer;
    if (!fd_.valid()) {
        answer.err = open_err_;
        return answer;
    }
    std::string device;
    if (ks_ask_device(fd_.get(), volume.c_str(), &device) != 0) {
        answer.err = errno;
        return answer;
    }
    answer.is = device.empty() ? binding::none : binding::held;
    answer.device = std::move(device);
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
        if (errno != EEXIST) {
            answer.err = errno;
            return answer;
        }
        answer.state = device_answer::kind::undefined;
    } else {
        answer.state = device_answer::kind::defined;
        for (const ks_volrec& rec : info.ci_vol) {
            std::string volume(rec.vr_path, ks_field_length(rec.vr_path));
            if (!volume.empty()) answer.volumes.push_back(std::move(volume));
        }
    }
    if (fd.close() != 0) {
        // Saved first, because rebuilding the answer frees its volumes and may change errno. A
        // failed close makes even a complete answer unknown.
        const int err = errno;
        answer = device_answer{};
        answer.err = err;
    }
    return answer;
}

}  // namespace kestcheck
