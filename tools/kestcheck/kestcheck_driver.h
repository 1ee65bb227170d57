// kestcheck's questions to the log driver: where the driver binds a volume
// (the admin device's GET_DEVICE) and which volumes a log device holds
// (KS_CFG_QUERY). Only questions are sent; a failed one is an unknown answer,
// never taken for "not held".
#pragma once

#include "runtime/host_fd.h"

#include <string>
#include <vector>

namespace kestcheck {

enum class binding { held, none, unknown };

struct volume_answer {
    binding is = binding::unknown;
    std::string device;  // held: the log device's path as the driver gave it
    int err = 0;         // unknown: why
};

// The admin device, opened once (read-write, as the commands open it) for
// all the questions of a check.
class admin_device {
public:
    admin_device();
    bool valid() const { return fd_.valid(); }
    int open_error() const { return open_err_; }
    volume_answer where(const std::string& volume);
    // Closes early: 0, or -1 with errno.
    int close() { return fd_.close(); }

private:
    host_fd fd_;
    int open_err_;
};

struct device_answer {
    enum class kind { defined, undefined, unknown };
    kind state = kind::unknown;
    std::vector<std::string> volumes;  // defined: the volumes it holds, in record order
    int err = 0;                       // unknown: why
};

// Asks the log device at path which volumes it holds. A device the driver has
// no definition of (EEXIST) holds none.
device_answer ask_device(const std::string& path);

}  // namespace kestcheck
