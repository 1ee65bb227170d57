// Names of the device requests that the simulated host traces and journals, as
// the system's code spells them; the numbers are those that the log driver
// (host/log_driver.h), the zrfs file system, the volume manager and the portal
// (host/zrfs_interface.h) publish. The disk queries have no number here: the
// host interface carries them as dk_info, dk_slices and read_vtoc, and they
// are named DKIOCINFO, DKIOCGAPART and DKIOCGVTOC.
//
// Some requests carry a subcommand in their record (KS_ADMIN_IOCTL, ZR_ADMIN,
// ZR_WNOTIFY, ZRPORTAL); the journal writes it after the name, and a fail rule
// may name one as NAME:SUB ("ZR_ADMIN:52").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kest::sim {

inline constexpr std::string_view dk_info_name = "DKIOCINFO";
inline constexpr std::string_view dk_slices_name = "DKIOCGAPART";
inline constexpr std::string_view dk_vtoc_name = "DKIOCGVTOC";  // the label read

// The name of a request number ("KS_CFG_ATTACH"), or its number in hex
// ("0x5a724c63") when it has none.
std::string request_name(unsigned long request);

// The number of a named log driver or file-system request; false for an
// unknown name and for the disk queries, which have no number.
bool request_number(std::string_view name, std::uint32_t* number);

// Whether the named request carries a subcommand.
bool takes_subcommand(std::string_view name);

// Whether name is a request the simulated host knows (what a fault rule may
// name): a numbered one, a disk query, or NAME:SUB for a request that carries
// a subcommand, SUB being one word of letters, digits and underscores.
bool is_request_name(std::string_view name);

}  // namespace kest::sim
