/*
 * Translates between request numbers and names by linear search in one constant table, which also
 * records which requests carry a subcommand. request_name searches by number, while the other
 * functions go through entry_named. The disk queries have no number, so they are missing from the
 * table and is_request_name compares them on its own.
 */
#include "host/sim/request_names.h"

#include "host/log_driver.h"
#include "host/zrfs_interface.h"

#include <algorithm>
#include <cstdio>

namespace kest::sim {
namespace {

struct request_entry {
    std::uint32_t number;
    std::string_view name;
    bool subcommand;
};

// Searches stop at the first match, so numbers and names must both stay unique. The last column
// decides whether NAME:SUB is accepted; describe_request in request_rules.cpp tests for its
// subcommand requests by number and does not read this column.
constexpr request_entry request_table[] = {
    {KS_CFG_QUERY, "KS_CFG_QUERY", false},
    {KS_CFG_DEFINE, "KS_CFG_DEFINE", false},
    {KS_CFG_REMOVE, "KS_CFG_REMOVE", false},
    {KS_CFG_ATTACH, "KS_CFG_ATTACH", false},
    {KS_CFG_DETACH, "KS_CFG_DETACH", false},
    {KS_ADMIN_IOCTL, "KS_ADMIN_IOCTL", true},
    {KS_CLUSTER_MASTER, "KS_CLUSTER_MASTER", false},
    {KS_CLUSTER_RELEASE, "KS_CLUSTER_RELEASE", false},
    {KS_CLUSTER_RECOVER, "KS_CLUSTER_RECOVER", false},
    {KS_CLUSTER_QUERY, "KS_CLUSTER_QUERY", false},
    {static_cast<std::uint32_t>(ZR_GETFSOPT), "ZR_GETFSOPT", false},
    {static_cast<std::uint32_t>(ZR_ADMIN), "ZR_ADMIN", true},
    {static_cast<std::uint32_t>(ZR_WNOTIFY), "ZR_WNOTIFY", true},
    {static_cast<std::uint32_t>(ZRVM_INFO), "ZRVM_INFO", false},
    {static_cast<std::uint32_t>(ZRVM_CAPS), "ZRVM_CAPS", false},
    {static_cast<std::uint32_t>(ZRPORTAL), "ZRPORTAL", true},
};

const request_entry* entry_named(std::string_view name) {
    for (const auto& e : request_table) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

// Refuses an empty word, so "ZR_ADMIN:" is no request name. The ranges are spelled out to keep the
// locale out of it.
bool is_subcommand_word(std::string_view sub) {
    return !sub.empty() && std::all_of(sub.begin(), sub.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

}  // namespace

std::string request_name(unsigned long request) {
    for (const auto& e : request_table) {
        if (e.number == request) return std::string(e.name);
    }
    // The longest text is "0x", 16 digits and the terminator, 19 bytes in all.
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%lx", request);
    return buf;
}

bool request_number(std::string_view name, std::uint32_t* number) {
    const request_entry* e = entry_named(name);
    if (e == nullptr) return false;
    *number = e->number;
    return true;
}

bool takes_subcommand(std::string_view name) {
    const request_entry* e = entry_named(name);
    return e != nullptr && e->subcommand;
}

bool is_request_name(std::string_view name) {
    // The name is cut at the first colon: "ZR_ADMIN:52" gives ZR_ADMIN and 52, while in
    // "ZR_ADMIN:5:2" the rest "5:2" is refused for its colon.
    if (const auto colon = name.find(':'); colon != std::string_view::npos) {
        return takes_subcommand(name.substr(0, colon)) && is_subcommand_word(name.substr(colon + 1));
    }
    return name == dk_info_name || name == dk_slices_name || name == dk_vtoc_name ||
           entry_named(name) != nullptr;
}

}  // namespace kest::sim
