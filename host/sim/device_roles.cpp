// The roles of device nodes: which device opening a node of each role gives.
#include <cerrno>
#include <fcntl.h>

#include "host/sim/char_devices.h"
#include "host/sim/driver_device.h"
#include "host/sim/fail_rules_disk.h"
#include "host/sim/sim_device.h"
#include "host/sim/sim_root.h"

namespace kest::sim {
namespace {

using device_opener = int (*)(const sim_root& root, const node_record& node, int flags,
                              std::unique_ptr<sim_device>* device);

int open_bare(const sim_root&, const node_record&, int, std::unique_ptr<sim_device>*) {
    return ENXIO;
}

struct role_entry {
    std::string_view role;
    device_opener open;
};

constexpr role_entry role_table[] = {
    {role_none, open_bare},
    {role_admin, open_driver_device},
    {role_logdev, open_driver_device},
    // Volumes and slices answer the disk queries under the fail rules.
    {role_volume, open_image_under_rules},
    {role_slice, open_image_under_rules},
    {role_null, open_null_device},
    {role_zero, open_zero_device},
    {role_portal, open_portal_device},
};

}  // namespace

int open_device(const sim_root& root, const node_record& node, int flags,
                std::unique_ptr<sim_device>* device) {
    for (const auto& entry : role_table) {
        if (entry.role == node.role) return entry.open(root, node, flags, device);
    }
    return open_bare(root, node, flags, device);
}

}  // namespace kest::sim
