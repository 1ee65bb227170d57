// The mounted file systems of the simulated host.
//
// A mount is two things: its entry in /etc/mnttab, the file the system reads
// (SPECIAL<TAB>DIR<TAB>TYPE<TAB>OPTIONS<TAB>TIME), and its record in the
// host's state database, which answers what the host says of DIR and the paths
// below it (mount_answers.h). A test may write /etc/mnttab by hand; the lookups
// of the system read that file alone.
//
// The records are the table `mount` (state_db.h): DIR (the key), SPECIAL, TYPE,
// OPTIONS and OVERRIDES, the overrides of `kestsim mountset` in the order they
// were set as NAME=VALUE words, each value escaped (escape_text). Mounting,
// unmounting and setting overrides change the records (and /etc/mnttab) in one
// write transaction; a lookup asks for one directory at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kest::sim {

class sim_root;

inline constexpr const char* mnttab_path = "/etc/mnttab";

inline constexpr std::string_view default_mount_type = "zrfs";
inline constexpr std::string_view default_mount_options = "rw";

// The overrides of `kestsim mountset`.
inline constexpr std::string_view override_basetype = "basetype";
inline constexpr std::string_view override_blocks = "blocks";
inline constexpr std::string_view override_frsize = "frsize";
inline constexpr std::string_view override_files = "files";
inline constexpr std::string_view override_fname = "fname";
inline constexpr std::string_view override_fpack = "fpack";
inline constexpr std::string_view override_fsid = "fsid";
inline constexpr std::string_view override_fsopt = "fsopt";
inline constexpr std::string_view override_view = "view";
inline constexpr std::string_view override_image = "image";  // NAME:INDEX, one per image

// The longest fname= and fpack=: both, each with its terminator, fill the
// file-system string.
inline constexpr std::size_t max_fs_name = 15;

struct mount_record {
    std::string dir;      // the mount point, a resolved simulated path
    std::string special;  // as given
    std::string type;
    std::string options;
    std::vector<std::pair<std::string, std::string>> overrides;  // NAME, VALUE in order

    // The value of an override, empty when it is not set (image: the first).
    std::string get(std::string_view name) const;
    bool has(std::string_view name) const;
    // The fileset index recorded for an image name; false when none is.
    bool image_index(std::string_view image, std::uint32_t* index) const;
    // The value of the option "snapof=" among the comma-separated options,
    // up to the next comma or blank; false when there is none.
    bool snapshot_of(std::string* value) const;
};

// The text of a record: mount DIR SPECIAL TYPE OPTIONS [NAME=VALUE ...], every
// text escaped so that it is one word.
std::string format_mount(const mount_record& mount);

// Every record, in the order mounted.
bool load_mounts(const sim_root& root, std::vector<mount_record>* mounts, std::string* error);

// The record of the mount at exactly dir (resolved; a trailing slash is the
// same directory). False when there is none or the records cannot be read.
bool find_mount(const sim_root& root, std::string_view dir, mount_record* mount);

// The record of the deepest mount holding path (resolved): the mount at path
// itself or at the longest leading run of its components. False when none.
bool mount_holding(const sim_root& root, std::string_view path, mount_record* mount);

// `kestsim mount`: makes dir (with its parents) when it is missing, appends
// the entry to /etc/mnttab with the time of day and adds the record. Refused
// with a message when dir is mounted already or is not a directory, a field
// is empty or holds a tab or a control character, the type is longer than
// the statistics can report, or the entry's line would be longer than the
// mount table's reader takes (kest::mnttab_line_max, its newline included).
bool add_mount(const sim_root& root, mount_record mount, std::string* error);

// `kestsim umount`: removes the record and the last /etc/mnttab entry whose
// mount point is dir; dir stays. Refused when dir is not mounted.
bool remove_mount(const sim_root& root, std::string_view dir, std::string* error);

// `kestsim mountset`: the overrides of NAME=VALUE words (see tools/README.md
// for the names and their values; an empty VALUE removes the override, image=
// every image), checked all before any is used; false with a message for the
// first that is refused. view= is kept resolved.
using mount_overrides = std::vector<std::pair<std::string, std::string>>;
bool parse_mount_overrides(const sim_root& root, const std::vector<std::string>& words,
                           mount_overrides* changes, std::string* error);
// Applies them in order to the mount at dir; refused when dir is not mounted.
bool set_mount_overrides(const sim_root& root, std::string_view dir,
                         const mount_overrides& changes, std::string* error);

}  // namespace kest::sim
