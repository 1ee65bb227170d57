// What every part of a check shares: the open file system, the device's real
// size, the findings, the block ownership, the counts and the work left.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fslib/fs_handle.h"
#include "fslib/super_block.h"
#include "tools/zrfsck/zrfsck_findings.h"
#include "tools/zrfsck/zrfsck_ownership.h"

namespace zrfsck {

// Inode list blocks and file blocks are read this many bytes at a time at
// most (whole blocks of any size).
inline constexpr std::uint32_t read_piece_bytes = 1u << 20;

struct check_context {
    check_context(fs_handle* handle, block_ownership* ownership, finding_list* list,
                  std::uint64_t work)
        : fh(handle),
          sb(handle->fh_sb),
          version(fsb_version(handle->fh_sb)),
          blksize(fsb_blksize(handle->fh_sb)),
          shift(fsb_blkshift(handle->fh_sb)),
          owners(ownership),
          findings(list),
          work_limit(work),
          work_left(work) {}

    fs_handle* fh;
    const unsigned char* sb;
    std::uint32_t version;
    std::uint32_t blksize;  // trusted only once the geometry has been checked
    std::uint32_t shift;
    block_ownership* owners;
    finding_list* findings;
    // The second walk only names the claimants of blocks claimed twice: it
    // reports nothing and counts nothing.
    bool second_walk = false;
    check_counts counts{};
    // Mappings and block reads left; a walk stops where it runs out (the
    // fuzz exercise bounds its inputs so; the program has no limit).
    std::uint64_t work_limit;
    std::uint64_t work_left;
    bool out_of_work = false;
    // What the check could not go through, for standard error.
    std::vector<std::string> warnings{};

    std::uint64_t device_blocks() const { return owners->device_blocks(); }

    void find(finding f) {
        if (!second_walk) findings->add(std::move(f));
    }
    void find_at(finding_kind kind, std::uint32_t fileset, std::optional<std::uint32_t> inode,
                 std::optional<std::uint64_t> block, std::string text) {
        finding f;
        f.kind = kind;
        f.where = place::fileset;
        f.fileset = fileset;
        f.inode = inode;
        f.block = block;
        f.text = std::move(text);
        find(std::move(f));
    }
    void warn(std::string text) {
        if (!second_walk) warnings.push_back(std::move(text));
    }

    // Takes n units of work; false (and the walk should stop) when none is left.
    bool spend(std::uint64_t n = 1) {
        if (work_left < n) {
            if (!out_of_work) warn("the check's work limit was reached; the rest is not checked");
            out_of_work = true;
            work_left = 0;
            return false;
        }
        work_left -= n;
        return true;
    }

    // Claims the n blocks from first for who: the part on the device is
    // marked (first walk) or named (second walk) and counted. Whether all of
    // it lies on the device.
    bool claim(std::uint64_t first, std::uint64_t n, const claimant& who) {
        const std::uint64_t end = device_blocks();
        const bool inside = first < end && n <= end - first;
        if (first >= end) return n == 0;
        const std::uint64_t on = inside ? n : end - first;
        if (second_walk) {
            owners->name(first, on, who);
        } else {
            owners->claim(first, on);
            counts.blocks += on;
        }
        return inside;
    }
};

// "blocks A to B" or "block A".
inline std::string blocks_text(std::uint64_t first, std::uint64_t n) {
    if (n == 1) return "block " + std::to_string(first);
    return "blocks " + std::to_string(first) + " to " + std::to_string(first + n - 1);
}

// A number in hexadecimal, as the format's magic numbers and types are told.
std::string hex(std::uint64_t v);

}  // namespace zrfsck
