// The roles of device nodes: which device opening a node of each role gives.
#include <cerrno>
#include <fcntl.h>

#include "host/sim/image_device.h"
#include "host/sim/sim_device.h"
#include "host/sim/sim_root.h"

namespace kest::sim {
namespace {

using device_opener = int (*)(const sim_root& root, const node_record& node, int flags,
                              std::unique_ptr<sim_device>* device);

int open_bare(const sim_root&, const node_record&, int, std::unique_ptr<sim_device>*) {
    return ENXIO;
}

// A node whose requests go to a driver; until one is plugged in here, every
// request is answered ENOTTY by the base device.
int open_driver_node(const sim_root&, const node_record& node, int flags,
                     std::unique_ptr<sim_device>* device) {
    unique_fd fd(::open("/dev/null", O_RDWR | (flags & O_CLOEXEC)));
    if (!fd.valid()) return errno;
    *device = std::make_unique<sim_device>(node, std::move(fd));
    return 0;
}

struct role_entry {
    std::string_view role;
    device_opener open;
};

constexpr role_entry role_table[] = {
    {role_none, open_bare},
    {role_admin, open_driver_node},
    {role_logdev, open_driver_node},
    {role_volume, image_device::open},
    {role_slice, image_device::open},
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
