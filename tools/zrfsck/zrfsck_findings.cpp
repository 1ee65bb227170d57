// The words of the finding kinds and the text form of a finding.
#include "tools/zrfsck/zrfsck_findings.h"

#include <cstdio>
#include <utility>

#include "tools/zrfsck/zrfsck_context.h"

namespace zrfsck {

// Turns findings into words and keeps the list of them. kind_word gives the fixed word of a kind,
// finding_line puts the place before the finding's own text, and finding_list::add stores up to
// max_listed findings while counting them all.
std::string_view kind_word(finding_kind kind) {
    switch (kind) {
        case finding_kind::super_checksum:
            return "super-checksum";
        case finding_kind::super_geometry:
            return "super-geometry";
        case finding_kind::device_size:
            return "device-size";
        case finding_kind::olt_header:
            return "olt-header";
        case finding_kind::olt_checksum:
            return "olt-checksum";
        case finding_kind::olt_record:
            return "olt-record";
        case finding_kind::header_format:
            return "header-format";
        case finding_kind::header_checksum:
            return "header-checksum";
        case finding_kind::fileset_open:
            return "fileset-open";
        case finding_kind::structural_inode:
            return "structural-inode";
        case finding_kind::overlay_missing:
            return "overlay-missing";
        case finding_kind::overlay_loop:
            return "overlay-loop";
        case finding_kind::inode_invalid:
            return "inode-invalid";
        case finding_kind::inode_blocks:
            return "inode-blocks";
        case finding_kind::bad_extent:
            return "bad-extent";
        case finding_kind::outside_device:
            return "outside-device";
        case finding_kind::bad_map:
            return "bad-map";
        case finding_kind::read_error:
            return "read-error";
        case finding_kind::double_claim:
            return "double-claim";
    }
    // Reached only by a value outside the enumeration. With no default case a compiler can point
    // out a new kind left without a word, and the kinds test refuses "unknown".
    return "unknown";
}

std::string finding_line(const finding& f) {
    std::string line;
    switch (f.where) {
        case place::super_block:
            line = "super block";
            break;
        case place::olt:
            line = "OLT";
            break;
        case place::fileset:
            // A fileset finding without an index would print 0; find_at always sets one.
            line = "fileset " + std::to_string(f.fileset.value_or(0));
            if (f.inode) line += " inode " + std::to_string(*f.inode);
            break;
    }
    return line + ": " + f.text;
}

std::string hex(std::uint64_t v) {
    // The longest text is "0x", 16 digits and the ending zero, 19 bytes in all.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
    return text;
}

void finding_list::add(finding f) {
    // Counted before the limit is tested: finding 100001 is not kept, and unlisted() then gives 1.
    ++count_;
    if (listed_.size() < max_listed) listed_.push_back(std::move(f));
}

}  // namespace zrfsck
