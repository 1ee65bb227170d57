// The records of the requests to a mounted zrfs file system and to the portal
// as the simulated file system receives them. The caller's record holds
// addresses of the caller's own memory (the simulated file system runs in the
// caller's process); every text behind one is read within a bound.
#pragma once

#include <cstdint>
#include <string>

#include "host/zrfs_interface.h"

namespace kest::sim {

// The longest image name that request 21 is read with, its terminator excluded.
inline constexpr std::size_t max_image_name = 1023;

// The header of ZR_ADMIN, ZR_WNOTIFY and ZRPORTAL (zr_admin_req and
// zrportal_req share its layout, as does the start of zr_imageindex_req).
struct request_header {
    std::int32_t cmd = 0;
    std::uintptr_t arg = 0;
};
// The header at arg; false for a null record.
bool header_of(const void* arg, request_header* header);

// A snapshot read of subcommand 52 or 1: the buffer, the first 512-byte sector
// and the length. False when the header names another subcommand or holds no
// transfer record.
struct snapshot_read {
    void* buf = nullptr;
    std::uint64_t sector = 0;
    std::uint32_t len = 0;
};
bool snapshot_read_of(const request_header& header, snapshot_read* read);

// The image name of subcommand 21 (its parameter record's text) and where its
// answer goes (the parameter record's result area): 0, or EFAULT when a record,
// the name or the result area is missing, ENAMETOOLONG for a name without a
// terminator within max_image_name + 1 bytes (whose first max_image_name
// bytes are then the name).
int image_request_of(const request_header& header, std::string* name, unsigned char** result);

}  // namespace kest::sim
