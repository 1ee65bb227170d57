// The node table: the simulated host's device special files.
//
// The table `node` of the host's state database (state_db.h) holds one row per
// node, keyed by PATH (the node's simulated absolute path): TYPE c (character)
// or b (block), MAJOR and MINOR, ROLE what opening the node reaches (see
// sim_device.h) and the role's data as KEY=VALUE words. A stat or an open asks
// for one path, an indexed lookup whatever the number of nodes. Every node
// also has an empty placeholder file at R/PATH so that directory listings show
// it; the table alone says what the node is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host.h"

namespace kest::sim {

// Roles. A node of an unknown role opens like a bare one.
inline constexpr std::string_view role_none = "none";      // opening gives ENXIO
inline constexpr std::string_view role_admin = "admin";    // the log driver's admin device
inline constexpr std::string_view role_logdev = "logdev";  // a log device of the log driver
inline constexpr std::string_view role_volume = "volume";  // a volume: image=NAME [slice=N]
inline constexpr std::string_view role_slice = "slice";    // a disk slice: image=NAME slice=N
inline constexpr std::string_view role_null = "null";      // reads as empty, takes any write
inline constexpr std::string_view role_zero = "zero";      // reads as zeros, takes any write
inline constexpr std::string_view role_portal = "portal";  // the file-system portal

// Role data keys of image-backed nodes.
inline constexpr std::string_view key_image = "image";  // file name under R/.sim/images
inline constexpr std::string_view key_slice = "slice";  // slice number the disk queries report
// A volume's large-file capability bit, "1" when set (kestsim volcap).
inline constexpr std::string_view key_largefs = "largefs";

// The largest device numbers of a node: the platform's 32-bit form has 14 bits
// of major and 18 of minor.
inline constexpr devno_t max_major = (1u << 14) - 1;
inline constexpr devno_t max_minor = (1u << 18) - 1;

// The numbers of the admin node (ks_admin_device) that init_root makes.
inline constexpr devno_t admin_major = 239;
inline constexpr devno_t admin_minor = 0;
// And of the other nodes every host has: /dev/null, /dev/zero (one major) and
// the portal.
inline constexpr devno_t memory_major = 236;
inline constexpr devno_t null_minor = 2;
inline constexpr devno_t zero_minor = 12;
inline constexpr devno_t portal_major = 237;
inline constexpr devno_t portal_minor = 0;

struct node_record {
    std::string path;  // simulated absolute path
    char type = 'c';   // 'c' or 'b'
    devno_t major = 0;
    devno_t minor = 0;
    std::string role{role_none};
    std::vector<std::pair<std::string, std::string>> data;  // role data, in order

    // The value of a role datum, empty when absent.
    std::string get(std::string_view key) const;
    void set(std::string_view key, std::string_view value);

    devno_t rdev() const { return host::dev_make(major, minor); }
    std::uint32_t mode_type() const { return type == 'b' ? type_blk : type_chr; }
};

class sim_root;

// The text of a record: PATH TYPE MAJOR MINOR ROLE [KEY=VALUE ...].
std::string format_node(const node_record& node);

// Every node, in the order they were made.
bool load_nodes(const sim_root& root, std::vector<node_record>* nodes, std::string* error);

// The node at a simulated path (resolved lexically first); false when there is
// none, the path ends in a slash, or the table cannot be read.
bool find_node(const sim_root& root, std::string_view path, node_record* node);

// Whether a node of either major holds minor; false with a message when the
// table cannot be read.
bool minor_taken(const sim_root& root, devno_t major_a, devno_t major_b, devno_t minor,
                 bool* taken, std::string* error);

// Adds a node: its path is resolved, its directory must exist and nothing may
// exist at the path yet. Creates the placeholder file.
bool add_node(const sim_root& root, node_record node, std::string* error);

// Sets a role datum of the node at path (an empty value removes it); false
// with a message when there is no node there or the datum is not a word.
bool set_node_datum(const sim_root& root, std::string_view path, std::string_view key,
                    std::string_view value, std::string* error);

// Removes a node and its placeholder; false when there is no node at path.
// Its minor number is free again (device_minors.h).
bool remove_node(const sim_root& root, std::string_view path, std::string* error);

// Sparse backing images under R/.sim/images. A name is one path component.
std::string image_path(const sim_root& root, std::string_view name);
bool create_image(const sim_root& root, std::string_view name, std::uint64_t bytes,
                  std::string* error);
bool remove_image(const sim_root& root, std::string_view name, std::string* error);

}  // namespace kest::sim
