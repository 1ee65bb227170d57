#include "host/sim/request_names.h"

#include "host/log_driver.h"
#include "host/zrfs_interface.h"

#include <cstdio>

namespace kest::sim {
namespace {

struct request_entry {
    std::uint32_t number;
    std::string_view name;
};

constexpr request_entry request_table[] = {
    {KS_CFG_QUERY, "KS_CFG_QUERY"},
    {KS_CFG_DEFINE, "KS_CFG_DEFINE"},
    {KS_CFG_REMOVE, "KS_CFG_REMOVE"},
    {KS_CFG_ATTACH, "KS_CFG_ATTACH"},
    {KS_CFG_DETACH, "KS_CFG_DETACH"},
    {KS_ADMIN_IOCTL, "KS_ADMIN_IOCTL"},
    {KS_CLUSTER_MASTER, "KS_CLUSTER_MASTER"},
    {KS_CLUSTER_RELEASE, "KS_CLUSTER_RELEASE"},
    {KS_CLUSTER_RECOVER, "KS_CLUSTER_RECOVER"},
    {KS_CLUSTER_QUERY, "KS_CLUSTER_QUERY"},
    {static_cast<std::uint32_t>(ZR_GETFSOPT), "ZR_GETFSOPT"},
};

}  // namespace

std::string request_name(unsigned long request) {
    for (const auto& e : request_table) {
        if (e.number == request) return std::string(e.name);
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%lx", request);
    return buf;
}

bool request_number(std::string_view name, std::uint32_t* number) {
    for (const auto& e : request_table) {
        if (e.name == name) {
            *number = e.number;
            return true;
        }
    }
    return false;
}

bool is_request_name(std::string_view name) {
    std::uint32_t number = 0;
    return name == dk_info_name || name == dk_slices_name || name == dk_vtoc_name ||
           request_number(name, &number);
}

}  // namespace kest::sim
