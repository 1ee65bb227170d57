// Log device nodes and presets of the substitute driver's state, for kestsim
// and tests: they change the state directly, without a request, and are not
// journaled. Each returns false with a message in error when it refuses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/host.h"

namespace kest::sim {

class sim_root;

// Major numbers of the log device nodes; the minor is the number in the name.
inline constexpr devno_t log_device_major = 240;
inline constexpr devno_t cluster_log_device_major = 242;

// The node path of a log device name: "zrlog" or "czrlog" and digits, whose
// value (at most the largest minor number) is the node's minor. False for any
// other name.
bool log_device_node(std::string_view name, std::string* path, devno_t* major, devno_t* minor);

// Makes the node /dev/kest/NAME for a log device name.
bool make_log_device(const sim_root& root, std::string_view name, std::string* error);

// Defines the device at a log device node, with disk group dg (may be empty).
bool preset_define(const sim_root& root, std::string_view node, std::string_view dg,
                   std::string* error);
// Attaches the volume or slice node at volume to a defined device.
bool preset_attach(const sim_root& root, std::string_view node, std::string_view volume,
                   std::string* error);
// Puts a file system's name into slot (0 to 31) of a defined device.
bool preset_fs(const sim_root& root, std::string_view node, unsigned slot, std::string_view name,
               std::string* error);
// Marks a cluster log device node as needing recovery before it is mastered.
bool preset_recover_needed(const sim_root& root, std::string_view node, std::string* error);
// Sets the cleaner word of a defined device.
bool preset_cleaner(const sim_root& root, std::string_view node, std::uint32_t value,
                    std::string* error);

}  // namespace kest::sim
