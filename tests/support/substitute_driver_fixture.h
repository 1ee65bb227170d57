// The fixture of the substitute log driver's own tests: the driver fixture,
// and requests sent through a simulated host as the system sends them, each
// on a host and a descriptor of its own.
#pragma once

#include <ostream>
#include <string>

#include "host/host.h"
#include "tests/support/driver_fixture.h"

namespace kest::test {

// A request's result and the errno it left (0 after a success).
struct outcome {
    int result;
    int err;
    bool operator==(const outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const outcome& o);

class substitute_driver_fixture : public driver_fixture {
protected:
    // One request on a node: open, ioctl, close.
    outcome request(const std::string& node, unsigned long req, void* arg);

    outcome define(const std::string& node, const std::string& dg = "");
    outcome attach(const std::string& node, const std::string& vol);
    outcome detach(const std::string& node, const std::string& vol, devno_t number);
    outcome remove(const std::string& node);
    // A cluster request with a whole ks_cluster_info record to fill.
    outcome cluster(const std::string& node, unsigned long req);
};

}  // namespace kest::test
