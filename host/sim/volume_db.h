// The volume manager's database of the simulated host: its disk groups and
// their volumes, with each volume's device numbers, length and record
// attributes (putil0, putil1, putil2 and any other name=value).
//
// The tables `disk_group` (NAME, in the order made) and `volume` (DG, NAME,
// BLOCK_MAJOR, RAW_MAJOR, MINOR, LENGTH in 512-byte sectors, and ATTRIBUTES
// as NAME=VALUE words escaped with escape_volume_text) of the host's state
// database (state_db.h). A volume's block node /dev/zr/dsk/DG/VOL and raw node
// /dev/zr/rdsk/DG/VOL share the minor number. Volumes are found by name and by
// block device number through indexes, so an answer costs the same whatever
// number exist. The substitute zrprint and zredit answer from it; kestsim
// volume adds to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host.h"

namespace kest::sim {

class sim_root;

// Where the volume manager puts its nodes.
inline constexpr std::string_view volume_block_dir = "/dev/zr/dsk";
inline constexpr std::string_view volume_raw_dir = "/dev/zr/rdsk";

// Device numbers handed out by kestsim: volumes of every disk group share one
// pair of majors and have minors unique among them; disk slices (/dev/dsk,
// /dev/rdsk) have a pair of their own. Block and raw node of one device share
// the minor.
inline constexpr devno_t volume_block_major = 260;
inline constexpr devno_t volume_raw_major = 261;
inline constexpr devno_t slice_block_major = 32;
inline constexpr devno_t slice_raw_major = 33;

// The record attributes that zredit sets.
inline constexpr std::string_view volume_attributes[] = {"putil0", "putil1", "putil2"};
bool is_volume_attribute(std::string_view name);

// The longest attribute value the database keeps (bytes, before escaping).
inline constexpr std::size_t max_attribute_value = 255;

struct volume_record {
    std::string dg;
    std::string name;
    devno_t block_major = volume_block_major;
    devno_t raw_major = volume_raw_major;
    devno_t minor = 0;
    std::uint64_t length = 0;  // sectors
    // Attributes in order; putil0, putil1 and putil2 are kept first, in that
    // order. An attribute with an empty value is absent.
    std::vector<std::pair<std::string, std::string>> attributes;

    devno_t block_devno() const { return host::dev_make(block_major, minor); }
    devno_t raw_devno() const { return host::dev_make(raw_major, minor); }
    std::string block_path() const;  // /dev/zr/dsk/DG/VOL
    std::string raw_path() const;    // /dev/zr/rdsk/DG/VOL

    // The value of an attribute, empty when absent.
    std::string get(std::string_view attribute) const;
    // Sets an attribute; an empty value removes it.
    void set(std::string_view attribute, std::string_view value);
};

// The whole database, as `kestsim status` and `kestsim dump` show it.
struct volume_db {
    std::vector<std::string> disk_groups;  // in the order they were made
    std::vector<volume_record> volumes;    // in the order they were made

    bool has_disk_group(std::string_view dg) const;
    volume_record* find(std::string_view dg, std::string_view name);
    const volume_record* find(std::string_view dg, std::string_view name) const;
    // The volume whose block device number is devno; null when none.
    const volume_record* find_block(devno_t devno) const;
    // Adds the record, and its disk group when that is new.
    void add(volume_record record);
};

// Text fields: bytes that are blanks, controls, non-ASCII or '%' become %XX,
// so a value is one word; the reverse is false for a malformed escape.
std::string escape_volume_text(std::string_view text);
bool unescape_volume_text(std::string_view text, std::string* out);

// The text of the database: "diskgroup DG" lines, then "volume DG VOL
// BLOCK_MAJOR RAW_MAJOR MINOR LENGTH [NAME=VALUE ...]" lines, text escaped.
std::string format_volume_db(const volume_db& db);

// Every disk group and volume, in the order they were made.
bool load_volume_db(const sim_root& root, volume_db* db, std::string* error);

// The volume DG/NAME; *found tells whether there is one. False with a message
// when the database cannot be read.
bool find_volume(const sim_root& root, std::string_view dg, std::string_view name,
                 volume_record* volume, bool* found, std::string* error);
// The volume whose block device number is devno.
bool find_volume_by_block(const sim_root& root, devno_t devno, volume_record* volume,
                          bool* found, std::string* error);
bool disk_group_exists(const sim_root& root, std::string_view dg, bool* exists,
                       std::string* error);
// The volumes of DG in the order they were made.
bool volumes_of(const sim_root& root, std::string_view dg, std::vector<volume_record>* volumes,
                std::string* error);
// Whether a volume record of either major holds minor.
bool volume_minor_taken(const sim_root& root, devno_t block_major, devno_t raw_major,
                        devno_t minor, bool* taken, std::string* error);

// Adds a record, and its disk group when that is new; refused when DG/NAME
// exists already.
bool add_volume(const sim_root& root, const volume_record& volume, std::string* error);
// Sets an attribute of DG/NAME (an empty value removes it); refused when
// there is no such volume.
bool set_volume_attribute(const sim_root& root, std::string_view dg, std::string_view name,
                          std::string_view attribute, std::string_view value,
                          std::string* error);

// The `kestsim status` lines: one per volume record,
//     volume DG VOL [NAME=VALUE ...]
// its non-empty attributes in order, putil1 always among them ("putil1=" when
// empty), values escaped as in the dump. A database that cannot be read gives
// the one line "volumes unreadable: REASON".
std::vector<std::string> volume_status_lines(const sim_root& root);

}  // namespace kest::sim
