// The character devices every simulated host has besides the log driver's:
// /dev/null (reads as empty), /dev/zero (reads as zeros), both taking any
// write whole, and the file-system portal /dev/zrportal, whose ZRPORTAL
// request with subcommand zrportal_largefs answers 0. The portal's requests
// are answered under the fail rules and journaled (request_rules.h); null and
// zero answer every request with ENOTTY and journal nothing.
#pragma once

#include <memory>

#include "host/sim/sim_device.h"

namespace kest::sim {

class sim_root;

// The openers of the roles null, zero and portal.
int open_null_device(const sim_root& root, const node_record& node, int flags,
                     std::unique_ptr<sim_device>* device);
int open_zero_device(const sim_root& root, const node_record& node, int flags,
                     std::unique_ptr<sim_device>* device);
int open_portal_device(const sim_root& root, const node_record& node, int flags,
                       std::unique_ptr<sim_device>* device);

}  // namespace kest::sim
