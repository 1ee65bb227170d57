// What a check of a zrfs file system finds: each finding is a structure that
// breaks a rule the format states, of a kind named by a stable word, placed
// at the super block, the OLT, a fileset or an inode of one, with the device
// block it is about where there is one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zrfsck {

enum class finding_kind : std::uint8_t {
    super_checksum,    // a super block checksum does not match its words
    super_geometry,    // block or inode geometry whose fields do not agree
    device_size,       // the super block claims more blocks than the device holds
    olt_header,        // the OLT does not begin with its header, or cannot hold one
    olt_checksum,      // the OLT checksum does not match
    olt_record,        // a record the filesets are found through is missing or cut off
    header_format,     // a fileset header of an unknown format
    header_checksum,   // a fileset header's checksum does not match
    fileset_open,      // a fileset that cannot be opened
    structural_inode,  // a structural inode that cannot be read or is of the wrong type
    overlay_missing,   // fsh_nextidx names a fileset the header file does not hold
    overlay_loop,      // an overlay chain comes back to a fileset it has passed
    inode_invalid,     // zr_ino_validate refuses an in-use inode
    inode_blocks,      // ino_blocks exceeds fsb_blklimit
    bad_extent,        // an extent or indirect block fs_bad_extent calls impossible
    outside_device,    // an extent or structure lies past the device's end
    bad_map,           // a block map that cannot be walked
    read_error,        // blocks the device would not give
    double_claim,      // a device block claimed twice
};

// Every kind, in the order above.
inline constexpr finding_kind all_kinds[] = {
    finding_kind::super_checksum,   finding_kind::super_geometry,   finding_kind::device_size,
    finding_kind::olt_header,       finding_kind::olt_checksum,     finding_kind::olt_record,
    finding_kind::header_format,    finding_kind::header_checksum,  finding_kind::fileset_open,
    finding_kind::structural_inode, finding_kind::overlay_missing,  finding_kind::overlay_loop,
    finding_kind::inode_invalid,    finding_kind::inode_blocks,     finding_kind::bad_extent,
    finding_kind::outside_device,   finding_kind::bad_map,          finding_kind::read_error,
    finding_kind::double_claim,
};

// The word a kind is known by in the JSON form and the manual page.
std::string_view kind_word(finding_kind kind);

// What a finding is about: the super block, the OLT, or a fileset (and an
// inode of it when inode is set).
enum class place : std::uint8_t { super_block, olt, fileset };

struct finding {
    finding_kind kind = finding_kind::super_checksum;
    place where = place::fileset;
    std::optional<std::uint32_t> fileset{};
    std::optional<std::uint32_t> inode{};
    std::optional<std::uint64_t> block{};
    std::string text{};
};

// The finding's line of the text form, without its newline.
std::string finding_line(const finding& f);

// Findings in the order they were found. A device damaged throughout could
// give more than memory holds: past max_listed only the count grows.
class finding_list {
public:
    static constexpr std::size_t max_listed = 100000;

    void add(finding f);
    const std::vector<finding>& listed() const { return listed_; }
    std::uint64_t count() const { return count_; }
    std::uint64_t unlisted() const { return count_ - listed_.size(); }

private:
    std::vector<finding> listed_;
    std::uint64_t count_ = 0;
};

// What a check went through.
struct check_counts {
    std::uint64_t filesets = 0;  // filesets whose inode lists were walked
    std::uint64_t inodes = 0;    // in-use inodes checked
    std::uint64_t extents = 0;   // data extents mapped
    std::uint64_t blocks = 0;    // device blocks claimed, structures' own among them
};

}  // namespace zrfsck
