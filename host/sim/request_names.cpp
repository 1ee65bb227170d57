#include "host/sim/request_names.h"

#include <cstdio>

namespace kest::sim {
namespace {

struct request_entry {
    std::uint32_t number;
    std::string_view name;
};

constexpr request_entry request_table[] = {
    {req_cfg_query, "KS_CFG_QUERY"},
    {req_cfg_define, "KS_CFG_DEFINE"},
    {req_cfg_remove, "KS_CFG_REMOVE"},
    {req_cfg_attach, "KS_CFG_ATTACH"},
    {req_cfg_detach, "KS_CFG_DETACH"},
    {req_admin_ioctl, "KS_ADMIN_IOCTL"},
    {req_cluster_master, "KS_CLUSTER_MASTER"},
    {req_cluster_release, "KS_CLUSTER_RELEASE"},
    {req_cluster_recover, "KS_CLUSTER_RECOVER"},
    {req_cluster_query, "KS_CLUSTER_QUERY"},
    {req_zr_getfsopt, "ZR_GETFSOPT"},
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
    return name == dk_info_name || name == dk_slices_name || request_number(name, &number);
}

}  // namespace kest::sim
