// kestprint: the facility's log print tool on the simulated host. It reads the
// log driver's state directly (it sends no request) and prints one line for
// the log device DEVICE:
//     NAME minor N dg DG vols K fs M      defined, with disk group DG
//     NAME minor N nodg vols K fs M       defined, without a disk group
//     NAME: not defined                   the driver does not know it
// NAME is DEVICE as given, N the minor number of its node (the number its
// name ends in when there is no node), K the volumes attached, M the
// file-system slots in use.
#include <cerrno>
#include <cstdio>
#include <string>

#include "host/host.h"
#include "host/sim/driver_state.h"
#include "host/sim/node_table.h"
#include "host/sim/state_db.h"
#include "host/sim/state_text.h"
#include "tools/substitutes/substitute_tool.h"

namespace {

int fail(const std::string& text) { return kest::sim::tool_fail("kestprint", text); }

kest::devno_t minor_of(const kest::sim::sim_root& root, const std::string& path) {
    kest::sim::node_record node;
    if (kest::sim::find_node(root, path, &node)) return node.minor;
    std::size_t digits = path.size();
    while (digits > 0 && path[digits - 1] >= '0' && path[digits - 1] <= '9') --digits;
    std::uint64_t n = 0;
    if (!kest::sim::parse_decimal(std::string_view(path).substr(digits), kest::sim::max_minor, &n))
        return 0;
    return static_cast<kest::devno_t>(n);
}

}  // namespace

int main(int argc, char** argv) {
    const kest::sim::sim_root& root = kest::sim::start_tool("kestprint", argc, argv);
    if (argc != 2) return fail("usage: kestprint DEVICE");

    const std::string name = argv[1];
    // The driver keys its devices by the node's simulated path.
    const std::string path = root.resolve(name);
    // The run reads one snapshot of the driver and the node table.
    kest::sim::transaction t(root, kest::sim::transaction::mode::read);
    if (!t.ok()) return fail(t.error());
    kest::sim::log_device_state found_device;
    bool found = false;
    std::string error;
    if (!kest::sim::find_device(root, path, &found_device, &found, &error)) return fail(error);
    const kest::sim::log_device_state* device = found ? &found_device : nullptr;
    if (device == nullptr) {
        std::printf("%s: not defined\n", name.c_str());
    } else {
        std::size_t fs = 0;
        for (const auto& slot : device->fs) fs += slot.empty() ? 0 : 1;
        const std::string dg = device->dg.empty() ? "nodg" : "dg " + device->dg;
        std::printf("%s minor %lu %s vols %zu fs %zu\n", name.c_str(),
                    static_cast<unsigned long>(minor_of(root, path)), dg.c_str(),
                    device->volumes_in_use(), fs);
    }
    return std::fflush(stdout) == 0 ? kest::sim::tool_ok : kest::sim::tool_failed;
}
