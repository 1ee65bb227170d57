// The block bitmap, the ranges claimed twice and their claimants.
#include "tools/zrfsck/zrfsck_ownership.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <map>
#include <utility>

namespace zrfsck {

// Records claims in a bitmap and turns overlaps into findings that name both claimants. claim
// hands the runs it finds already set to note_twice, settle sorts and merges them, name cuts each
// claim down to its pieces within those ranges, and report pairs the pieces up range by range. The
// calls must come in that order, since name searches the settled ranges and its pieces keep
// indexes into them.
std::string claimant_text(const claimant& who, std::uint64_t device_block) {
    switch (who.kind) {
        case claimant::what::super_block:
            return "the super block";
        case claimant::what::olt:
            return "the OLT";
        case claimant::what::unit_ilist:
            return "the inode list of allocation unit " + std::to_string(who.first);
        case claimant::what::data:
        case claimant::what::indirect:
            break;
    }
    std::string text = "fileset " + std::to_string(who.fileset) + " inode " +
                       std::to_string(who.inode);
    if (who.list == 1) text += " of the second inode list";
    if (who.kind == claimant::what::indirect) return text + " (a block of its map)";
    // For data, first must be the difference that name stores, not a plain file block. A claim of
    // file block 40 at device block 100 stores 40 - 100, wrapped; adding device block 105 wraps
    // back to file block 45, which at 8192 bytes a block is offset 368640.
    return text + " at byte offset " +
           std::to_string((who.first + device_block) * std::uint64_t{who.block_size});
}

namespace {

// The finding of blocks [from, to) that later claims after first did.
finding twice_finding(const claimant& first, const claimant& later, std::uint64_t from,
                      std::uint64_t to) {
    finding f;
    f.kind = finding_kind::double_claim;
    // The finding is filed under the later claimant; the earlier one appears only in the text.
    if (later.kind == claimant::what::data || later.kind == claimant::what::indirect) {
        f.where = place::fileset;
        f.fileset = later.fileset;
        f.inode = later.inode;
    } else if (later.kind == claimant::what::unit_ilist) {
        f.where = place::fileset;
        f.fileset = later.fileset;
    } else {
        f.where = later.kind == claimant::what::olt ? place::olt : place::super_block;
    }
    f.block = from;
    f.text = (to - from == 1 ? "device block " + std::to_string(from)
                             : "device blocks " + std::to_string(from) + " to " +
                                   std::to_string(to - 1)) +
             " claimed by " + claimant_text(first, from) + " and again by " +
             claimant_text(later, from);
    return f;
}

}  // namespace

// Rounds up to whole words: 100 blocks take (100 + 63) / 64 = 2 words.
block_ownership::block_ownership(std::uint64_t device_blocks)
    : device_blocks_(device_blocks), bits_((device_blocks + 63) / 64, 0) {}

// claim works a word at a time, so one run arrives in parts: blocks 60 to 129 come as [60, 64),
// [64, 128) and [128, 130) and are joined here into one range. Joining comes before the cap test,
// so the last range can still grow when the list is full.
void block_ownership::note_twice(std::uint64_t first, std::uint64_t end) {
    if (!twice_.empty() && twice_.back().end == first) {
        twice_.back().end = end;
    } else if (twice_.size() < max_twice_ranges) {
        twice_.push_back({first, end});
    } else {
        twice_dropped_ += end - first;
    }
}

void block_ownership::claim(std::uint64_t first, std::uint64_t n) {
    // The part of a claim past the device is cut off, so no word outside bits_ is touched.
    const std::uint64_t end = std::min(first + n, device_blocks_);
    // A word at a time: the bits already set in the claim's part of a word
    // are the blocks claimed twice, taken as the runs they form.
    for (std::uint64_t b = first; b < end;) {
        const std::uint64_t word = b / 64;
        const unsigned low = static_cast<unsigned>(b % 64);
        const unsigned high = static_cast<unsigned>(std::min<std::uint64_t>(64, end - word * 64));
        // The mask covers bits low to high - 1. For blocks 60 to 129 the first word has bits 60 to
        // 63 and the third bits 0 and 1. A high of 64 is a case of its own because shifting a
        // 64-bit value by 64 is undefined.
        const std::uint64_t mask = (high == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << high) - 1) &
                                   ~((std::uint64_t{1} << low) - 1);
        // Read before the bits are set, or every block of the claim would look claimed already.
        std::uint64_t taken = bits_[word] & mask;
        bits_[word] |= mask;
        while (taken != 0) {
            const unsigned from = static_cast<unsigned>(std::countr_zero(taken));
            // rest holds the clear bits above from, and the lowest of them ends the run. With bits
            // 1 and 3 taken, the first pass gives 1 to 2 and clears below 2, the next gives 3 to
            // 4. No clear bit left means the run reaches the word's end, 64.
            const std::uint64_t rest = ~taken & ~((std::uint64_t{1} << from) - 1);
            const unsigned to = rest == 0 ? 64 : static_cast<unsigned>(std::countr_zero(rest));
            note_twice(word * 64 + from, word * 64 + to);
            taken &= to == 64 ? 0 : ~((std::uint64_t{1} << to) - 1);
        }
        b = word * 64 + high;
    }
}

// Sorting by first block lets one pass merge overlapping and touching ranges: [3, 9) and [8, 10)
// become [3, 10). The result is disjoint and ascending in both first and end, which the search by
// end in name relies on. Numbering restarts at 0 for the second walk.
void block_ownership::settle() {
    std::sort(twice_.begin(), twice_.end(),
              [](const range& a, const range& b) { return a.first < b.first; });
    std::vector<range> merged;
    merged.reserve(twice_.size());
    for (const range& r : twice_) {
        if (!merged.empty() && r.first <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, r.end);
        } else {
            merged.push_back(r);
        }
    }
    twice_ = std::move(merged);
    named_.clear();
    order_ = 0;
}

void block_ownership::name(std::uint64_t first, std::uint64_t n, const claimant& who) {
    const std::uint64_t order = order_++;
    const std::uint64_t end = std::min(first + n, device_blocks_);
    // Finds the first range that ends after the claim's first block; the ranges before it cannot
    // overlap the claim.
    auto at = std::upper_bound(twice_.begin(), twice_.end(), first,
                               [](std::uint64_t b, const range& r) { return b < r.end; });
    for (; at != twice_.end() && at->first < end; ++at) {
        const std::uint64_t from = std::max(first, at->first);
        const std::uint64_t to = std::min(end, at->end);
        // Goes on past the cap instead of leaving the loop, so the blocks in the remaining ranges
        // are still counted.
        if (named_.size() >= max_named) {
            named_dropped_ += to - from;
            continue;
        }
        claimant piece = who;
        // A data piece keeps its file block as the difference from its device
        // block (wrapping), so the byte offset of any block of it is told.
        if (piece.kind == claimant::what::data) piece.first = who.first - first;
        named_.push_back({from, to, static_cast<std::size_t>(at - twice_.begin()), order, piece});
    }
}

// Within one range claimed twice, in the order of the walk: each claim's
// blocks that an earlier claim took are reported against that one. The
// blocks taken so far are kept as disjoint stretches by first block, so a
// claim looks only at the stretches it overlaps.
void block_ownership::report_range(std::vector<const named*>& in_range,
                                   finding_list& findings) const {
    // A claim leaves at most one piece in a range, so the orders here are distinct and the sort
    // has no ties.
    std::sort(in_range.begin(), in_range.end(),
              [](const named* a, const named* b) { return a->order < b->order; });
    struct owned {
        std::uint64_t end;
        const named* by;
    };
    std::map<std::uint64_t, owned> taken;  // first block -> the stretch
    for (const named* claim : in_range) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> free_parts;
        std::uint64_t at = claim->first;
        auto it = taken.upper_bound(at);
        // upper_bound gives the first stretch starting after at; the one before it counts too if
        // it reaches past at.
        if (it != taken.begin() && std::prev(it)->second.end > at) --it;
        for (; it != taken.end() && it->first < claim->end && at < claim->end; ++it) {
            if (it->first > at) free_parts.emplace_back(at, it->first);
            const std::uint64_t from = std::max(at, it->first);
            const std::uint64_t to = std::min(claim->end, it->second.end);
            // A taken stretch stays with its first owner. When inodes 1, 2 and 3 claim blocks 10
            // to 14, 12 to 16 and 11 to 12 in turn, block 12 is reported twice, both times against
            // inode 1.
            findings.add(twice_finding(it->second.by->who, claim->who, from, to));
            at = to;
        }
        if (at < claim->end) free_parts.emplace_back(at, claim->end);
        // Only the parts nobody held become this claim's own, which keeps the stretches disjoint.
        for (const auto& [from, to] : free_parts) taken.emplace(from, owned{to, claim});
    }
}

void block_ownership::report(finding_list& findings) const {
    std::vector<const named*> order;
    order.reserve(named_.size());
    for (const named& n : named_) order.push_back(&n);
    // Pieces were stored claim by claim, so those of one range may lie apart; sorting by range
    // brings them together for the grouping below.
    std::stable_sort(order.begin(), order.end(),
                     [](const named* a, const named* b) { return a->range < b->range; });
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i;
        while (j < order.size() && order[j]->range == order[i]->range) ++j;
        std::vector<const named*> in_range(order.begin() + static_cast<std::ptrdiff_t>(i),
                                           order.begin() + static_cast<std::ptrdiff_t>(j));
        report_range(in_range, findings);
        i = j;
    }
    // Blocks lost to either cap share one closing finding, so a capped report still shows that it
    // is incomplete.
    const std::uint64_t unnamed = twice_dropped_ + named_dropped_;
    if (unnamed != 0) {
        finding f;
        f.kind = finding_kind::double_claim;
        f.where = place::super_block;
        f.text = "more device blocks are claimed twice than can be named: " +
                 std::to_string(unnamed) + " of them are not";
        findings.add(std::move(f));
    }
}

}  // namespace zrfsck
