// The substitute log driver behind the admin node and every log device node.
//
// Each request is one write transaction on the host's state: a fail rule
// answers it if one matches (the state then does not change), otherwise the
// driver reads what the request needs, serves it and records what changed,
// and one line is journaled
//     ioctl NODE REQUEST [SUB] [field=value ...] -> RESULT [field=value ...]
// with " (rule)" behind the result when a rule answered. A request that the
// host's fault plan failed never reaches the driver; it is journaled with
// " (injected)".
//
// What the driver answers:
//   admin node: KS_ADMIN_IOCTL GET_DEVICE (the log device a volume is attached
//     to, an empty answer for none) and RECOVER_DG (0); other subcommands EINVAL.
//   log device nodes: KS_CFG_QUERY (EEXIST while undefined), KS_CFG_DEFINE
//     (EEXIST when defined), KS_CFG_ATTACH (ENXIO undefined, EPERM on a cluster
//     device this host does not master, EINVAL for a node that is not a valid
//     log volume, EBUSY for a volume attached to a device, ENOSPC when the four
//     records are taken), KS_CFG_DETACH (ENXIO, EPERM, ENOENT for a volume not
//     attached there, EINVAL for a device number that does not match it),
//     KS_CFG_REMOVE (ENXIO, EBUSY while volumes or file systems remain).
//   cluster log device nodes also: KS_CLUSTER_QUERY (bit 0 of cl_flags: needs
//     recovery; cl_master: mastered), KS_CLUSTER_RECOVER (clears the bit),
//     KS_CLUSTER_MASTER (EAGAIN while recovery is needed), KS_CLUSTER_RELEASE.
//   Any other request: ENOTTY. A null record: EFAULT.
#pragma once

#include <memory>

#include "host/sim/sim_device.h"
#include "host/sim/sim_root.h"

namespace kest::sim {

class driver_device : public sim_device {
public:
    driver_device(sim_root root, node_record node, unique_fd fd)
        : sim_device(std::move(node), std::move(fd)), root_(std::move(root)) {}

    int ioctl(unsigned long request, void* arg) override;
    void injected_failure(std::string_view request, void* arg, int err) override;

private:
    sim_root root_;
};

// The device of an admin or log device node (the opener of those roles).
int open_driver_device(const sim_root& root, const node_record& node, int flags,
                       std::unique_ptr<sim_device>* device);

// Whether the file at a volume or slice node carries a valid first super block
// copy (magic, version and own index at byte 8192 of its backing image).
bool is_log_volume(const sim_root& root, const node_record& node);

}  // namespace kest::sim
