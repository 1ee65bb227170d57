// Block ownership across the words of its bitmap: the blocks claimed twice
// are found whatever words the claims cross, named with both claimants, and
// claims past the device's end are not marked.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/zrfsck/zrfsck_ownership.h"

namespace {

using zrfsck::block_ownership;
using zrfsck::claimant;

// Drives block_ownership through its full sequence: every claim, settle, the same claims again
// through name, then report. The helper twice boils each finding down to its block stretch and the
// later claimant's inode, so a table of cases can be compared as strings. The last test looks
// instead at the full wording of one finding.
struct claim {
    std::uint64_t first;
    std::uint64_t n;
};

// The blocks claimed twice, as "first-last" stretches, for claims made in
// order by inodes 1, 2, ... of fileset 999 (each claim's file block 0 at its
// first device block).
std::vector<std::string> twice(std::uint64_t device_blocks, const std::vector<claim>& claims) {
    block_ownership owners(device_blocks);
    for (const claim& c : claims) owners.claim(c.first, c.n);
    owners.settle();
    // The same claims in the same order as above, as the second walk must make them; the inode
    // number tells which claim was the later one.
    for (std::size_t i = 0; i < claims.size(); ++i)
        owners.name(claims[i].first, claims[i].n,
                    claimant{.kind = claimant::what::data,
                             .fileset = 999,
                             .inode = static_cast<std::uint32_t>(i + 1),
                             .block_size = 1});
    zrfsck::finding_list findings;
    owners.report(findings);
    std::vector<std::string> out;
    for (const zrfsck::finding& f : findings.listed()) {
        const std::string& t = f.text;
        // Reading the inode is valid because all claims here are data claims, whose findings carry
        // one.
        out.push_back(t.substr(0, t.find(" claimed")) + " / " + std::to_string(*f.inode));
    }
    return out;
}

// In "across words" the second claim meets blocks 60 to 129, spread over three words, and must
// still give one stretch. In "past the device" both claims are cut at block 100, so the overlap is
// 95 to 99.
TEST(zrfsck_ownership, blocks_claimed_twice_across_words) {
    struct ownership_case {
        const char* name;
        std::uint64_t device_blocks;
        std::vector<claim> claims;
        std::vector<std::string> expected;
    } cases[] = {
        {"apart", 300, {{0, 64}, {64, 64}, {200, 10}}, {}},
        {"inside one word", 300, {{3, 10}, {8, 2}}, {"device blocks 8 to 9 / 2"}},
        {"across words", 300, {{60, 70}, {0, 200}},
         {"device blocks 60 to 129 / 2"}},
        {"holes in a word", 300, {{1, 1}, {3, 1}, {63, 2}, {0, 70}},
         {"device block 1 / 4", "device block 3 / 4", "device blocks 63 to 64 / 4"}},
        {"three claimants", 300, {{10, 5}, {12, 5}, {11, 2}},
         {"device blocks 12 to 14 / 2", "device blocks 11 to 12 / 3"}},
        {"past the device", 100, {{90, 20}, {95, 20}}, {"device blocks 95 to 99 / 2"}},
        {"one inode twice", 300, {{128, 64}, {191, 1}}, {"device block 191 / 2"}},
    };
    for (const ownership_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(twice(c.device_blocks, c.claims), c.expected);
    }
}

TEST(zrfsck_ownership, a_data_claim_is_told_by_its_own_byte_offset) {
    block_ownership owners(1000);
    owners.claim(100, 10);
    owners.claim(105, 2);
    owners.settle();
    // The overlap starts at device block 105, five blocks into a claim that begins at file block
    // 40, so the text must give file block 45 and not 40.
    owners.name(100, 10, {.kind = claimant::what::data, .fileset = 999, .inode = 2, .first = 40,
                          .block_size = 8192});
    owners.name(105, 2, {.kind = claimant::what::indirect, .fileset = 1000, .inode = 7, .list = 1});
    zrfsck::finding_list findings;
    owners.report(findings);
    // Both shared blocks belong to one stretch, hence one finding.
    ASSERT_EQ(findings.count(), 1u);
    EXPECT_EQ(findings.listed()[0].text,
              "device blocks 105 to 106 claimed by fileset 999 inode 2 at byte offset " +
                  std::to_string(45 * 8192) +
                  " and again by fileset 1000 inode 7 of the second inode list (a block of its "
                  "map)");
    EXPECT_EQ(findings.listed()[0].block, 105u);
}

}  // namespace
