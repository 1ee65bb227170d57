// Which structure of the file system claims each device block: one bit per
// block of the device as it really is, whatever the super block claims, and
// for the few blocks claimed twice, who claims them.
//
// The check walks the file system twice when it must. The first walk sets a
// bit for each block claimed and keeps the ranges found set already (claimed
// twice). Only when there are such ranges does a second walk, making the
// same claims in the same order, name the claimant of each claim that falls
// in one of them, so that both claimants of a block are told without keeping
// a claimant for every block. The ranges and the names kept are capped; past
// the caps the blocks are still counted, not named.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/zrfsck/zrfsck_findings.h"

namespace zrfsck {

// Who claims blocks.
struct claimant {
    enum class what : std::uint8_t { super_block, olt, unit_ilist, data, indirect };
    what kind = what::data;
    std::uint32_t fileset = 0;
    std::uint32_t inode = 0;
    int list = 0;                 // 1: the inode lies in its fileset's second inode list
    std::uint64_t first = 0;      // data: the file block of the claim's first block;
                                  // unit_ilist: the allocation unit (fileset 999)
    std::uint32_t block_size = 0;  // data: to tell the byte offset
};

// The words that name a claimant in a finding's text.
std::string claimant_text(const claimant& who, std::uint64_t device_block);

class block_ownership {
public:
    // The most ranges claimed twice kept, and the most claims named in them.
    static constexpr std::size_t max_twice_ranges = std::size_t{1} << 17;
    static constexpr std::size_t max_named = std::size_t{1} << 17;

    // One bit for each of device_blocks blocks (throws std::bad_alloc).
    explicit block_ownership(std::uint64_t device_blocks);

    std::uint64_t device_blocks() const { return device_blocks_; }

    // First walk: claims the n blocks from first, which lie on the device.
    void claim(std::uint64_t first, std::uint64_t n);
    bool any_twice() const { return !twice_.empty() || twice_dropped_ != 0; }

    // Between the walks: the ranges claimed twice in block order.
    void settle();
    // Second walk: the same claim, and who makes it.
    void name(std::uint64_t first, std::uint64_t n, const claimant& who);
    // A finding for each stretch of blocks a claimant claims after another did.
    void report(finding_list& findings) const;

private:
    struct range {
        std::uint64_t first;
        std::uint64_t end;
    };
    struct named {
        std::uint64_t first;
        std::uint64_t end;
        std::size_t range;  // the twice range it lies in
        std::uint64_t order;  // claims are numbered in the order of the walk
        claimant who;
    };
    void note_twice(std::uint64_t first, std::uint64_t end);
    void report_range(std::vector<const named*>& in_range, finding_list& findings) const;

    std::uint64_t device_blocks_;
    std::vector<std::uint64_t> bits_;
    std::vector<range> twice_;
    std::uint64_t twice_dropped_ = 0;  // blocks of twice ranges past the cap
    std::vector<named> named_;
    std::uint64_t named_dropped_ = 0;
    std::uint64_t order_ = 0;
};

}  // namespace zrfsck
