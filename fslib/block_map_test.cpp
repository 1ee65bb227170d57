// Block maps on inode images, with indirect blocks served by a test read
// routine that counts its calls.
#include "fslib/block_map.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "fslib/fs_handle.h"
#include "fslib/fs_handle_owner.h"
#include "fslib/overlay_chase.h"
#include "tests/support/fslib_fixture.h"

namespace {

using kest::test::put32;
using kest::test::put64;

// The test device: blocks by number, each as many bytes as a test gives it.
std::map<std::uint64_t, std::vector<unsigned char>> device;
// Counts the calls of test_read, failed ones included, so a test can tell a mapping answered from
// the handle's caches from one that went to the device.
int reads = 0;
// The places asked for, in call order. test_read finds blocks by number alone, so this list is
// where a test sees which device index a read named.
std::vector<fs_loc> read_at;

// Stands in for fs_bmap_readblk in map(). It copies the bytes into dest and sets *data to null,
// which tells the caller to use dest. A block absent from the map gives 1, which the mapping turns
// into 22 for an indirect block and 1 for a typed area.
int test_read(fs_handle*, const fs_loc* loc, std::uint32_t len, void* dest, const void** data) {
    ++reads;
    read_at.push_back(*loc);
    *data = nullptr;
    const auto b = device.find(loc->loc_blk);
    if (b == device.end()) return 1;
    std::vector<unsigned char>& bytes = b->second;
    // Growing the stored block to len keeps the copy inside the vector and leaves a trace:
    // afterwards its size is at least the longest read made of it. Tests compare that size to
    // learn how far an area was read.
    bytes.resize(std::max<std::size_t>(bytes.size(), len));
    std::memcpy(dest, bytes.data(), len);
    return 0;
}

// An indirect block's bytes: the given addresses, then zeros.
std::vector<unsigned char> addresses(std::initializer_list<std::pair<int, std::uint32_t>> at) {
    // 8192 bytes hold 2048 addresses of 4 bytes, the number of entries by which map_level1 and
    // map_level2 bound their index.
    std::vector<unsigned char> b(8192, 0);
    for (auto [i, a] : at) put32(b, 4 * static_cast<std::size_t>(i), a);
    return b;
}

// An inode of typed descriptors (organisation 3) holding the given bytes.
std::vector<unsigned char> typed(const std::vector<unsigned char>& area) {
    std::vector<unsigned char> ino(184, 0);
    put32(ino, 0, 0x8000);
    ino[0x31] = 3;
    // The descriptors start at byte 0x50 of the 184, which leaves room for 104 bytes. A longer
    // area would be copied past the vector's end; the tests pass 96.
    std::copy(area.begin(), area.end(), ino.begin() + 0x50);
    return ino;
}

// An area of descriptors of size bytes each: {type, start, block, length, device}.
struct desc {
    std::uint32_t type;
    std::uint64_t start;
    std::uint32_t blk, len, dev;
};
std::vector<unsigned char> area(std::size_t bytes, std::size_t size,
                                std::initializer_list<desc> ds) {
    std::vector<unsigned char> a(bytes, 0);
    std::size_t at = 0;
    for (const desc& d : ds) {
        // The type takes the top byte and the start's upper bits the 24 below it, as typed_start
        // reads them back. A start must therefore stay below 2^56.
        put32(a, at, (d.type << 24) | static_cast<std::uint32_t>(d.start >> 32));
        put32(a, at + 4, static_cast<std::uint32_t>(d.start));
        put32(a, at + 8, d.blk);
        // Type 99 takes this branch as well. In an area of 16-byte descriptors its length and
        // device words land in the descriptor that follows, and writing that one next replaces
        // them; a hole written last must have zeros there.
        put32(a, at + (d.type >= 3 ? 16 : 12), d.len);
        if (d.type >= 3) put32(a, at + 24, d.dev);
        at += size;
    }
    return a;
}

// One mapping's result; in_run joins the two halves of runoff into a single byte offset.
struct mapped {
    int rc;
    fs_bmapres res;
    std::uint64_t in_run;
};

class block_map : public kest::test::fslib_fixture {
protected:
    // The device map, the read trace and bmap_maxbufsz are globals that outlive a test, so they
    // are put back here; buffer_proposals, for one, leaves bmap_maxbufsz at 65536.
    void SetUp() override {
        fslib_fixture::SetUp();
        device.clear();
        reads = 0;
        read_at.clear();
        bmap_maxbufsz = 8192;
        use(kest::test::super_block(3, 1024, 1000));
    }
    // Puts a super block in a new handle. Replacing the handle and marking its cache slots empty
    // keeps blocks read under the former super block from answering for this one. sb must have at
    // least fs_sb_keep bytes.
    void use(const std::vector<unsigned char>& sb) {
        fh_ = fs_handle_owner();
        std::memcpy(fh_->fh_sb, sb.data(), fs_sb_keep);
        for (fs_cache_slot& s : fh_->fh_cache) s.fc_tag = fs_cache_empty;
    }
    // An inode of direct extents (address, length), organisation 1.
    std::vector<unsigned char> extents(
        std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> e,
        std::uint32_t iextsize = 0, std::uint32_t single = 0, std::uint32_t dbl = 0) {
        return kest::test::make_inode(
            {.iextsize = iextsize, .single = single, .dbl = dbl, .direct = {e.begin(), e.end()}});
    }
    // runoff starts as 7, 7 so that a mapping which did not write it would show in in_run. The
    // inode number 5 and fileset index 999 are arbitrary, as fs_callback_bmap does not use them.
    mapped map(const std::vector<unsigned char>& ino, std::uint64_t offset) {
        mapped m{};
        std::uint32_t runoff[2] = {7, 7};
        m.rc = fs_callback_bmap(fh_.get(), 5, 999, ino.data(),
                                static_cast<std::uint32_t>(offset >> 32),
                                static_cast<std::uint32_t>(offset), runoff, &m.res, test_read);
        m.in_run = (std::uint64_t{runoff[0]} << 32) | runoff[1];
        return m;
    }

    fs_handle_owner fh_;
};

TEST_F(block_map, an_offset_inside_a_direct_extent_and_its_buffer) {
    use(kest::test::super_block(3, 8192, 2000));
    const auto ino = extents({{1000, 4}});
    // With 8 KiB blocks, byte 20000 is in block 2 of a 32768-byte run. The run exceeds the
    // 8192-byte buffer limit, so the buffer starts at 20000 rounded down to 16384: offset 3616 in
    // it, device block 1000 + 2.
    const mapped m = map(ino, 20000);
    ASSERT_EQ(m.rc, 0);
    EXPECT_EQ(m.res.br_blk, 1000u);
    EXPECT_EQ(m.res.br_len, 4u);
    EXPECT_EQ(m.res.br_off, 0u);
    EXPECT_EQ(m.in_run, 20000u);
    EXPECT_EQ(m.res.br_buflen, 8192u);
    EXPECT_EQ(m.res.br_bufoff, 3616u);
    EXPECT_EQ(m.res.br_bufdblk, 1002u);
    EXPECT_EQ(m.res.br_buffblk, 2u);

    // Byte 40000 is in file block 4, just past the extent. The (0, 0) entry after it ends the
    // list, so the rest of the largest file, 2^28 blocks less the 4 mapped, is one hole.
    const mapped past = map(ino, 40000);
    ASSERT_EQ(past.rc, 0);
    EXPECT_EQ(past.res.br_blk, 0u);
    EXPECT_EQ(past.res.br_off, 32768u);
    EXPECT_EQ(past.res.br_len, (fs_max_file_bytes >> 13) - 4);
}

TEST_F(block_map, holes_ends_and_malformed_direct_extents) {
    struct direct_case {
        std::vector<unsigned char> ino;
        std::uint64_t offset;
        int rc;
        std::uint32_t blk;
        std::uint64_t len, off;
    };
    // map_extents stops at the extent holding the offset, so a fault further on goes unseen. The
    // sixth case therefore asks for block 2, past the one-block first extent, to reach the entry
    // that follows the (0, 0). In the fourth, the mark is passed through as the run's block.
    const direct_case cases[] = {
        {extents({{0, 16}}), 5000, 0, 0, 16, 0},
        {extents({{0, 16}, {300, 2}}), 16 * 1024 + 5, 0, 300, 2, 16 * 1024},
        {extents({}), 123456789, 0, 0, fs_max_file_bytes >> 10, 0},
        {extents({{0xFFFFFFFE, 2}}), 10, 0, 0xFFFFFFFE, 2, 0},
        {extents({{500, 0}}), 0, 1, 0, 0, 0},
        {extents({{10, 1}, {0, 0}, {20, 1}}), 2048, 1, 0, 0, 0},
        {extents({{990, 20}}), 0, 1, 0, 0, 0},  // past the file system's end
    };
    for (const direct_case& c : cases) {
        const mapped m = map(c.ino, c.offset);
        EXPECT_EQ(m.rc, c.rc) << c.offset;
        EXPECT_EQ(m.res.br_blk, c.blk) << c.offset;
        EXPECT_EQ(m.res.br_len, c.len) << c.offset;
        EXPECT_EQ(m.res.br_off, c.off) << c.offset;
        // A refused mapping leaves runoff at 0, which would not match a refused offset such as
        // 2048.
        if (c.rc == 0) {
            EXPECT_EQ(m.in_run, c.offset - c.off);
        }
    }
}

TEST_F(block_map, offsets_from_2_to_the_41_are_refused) {
    const auto ino = extents({});
    EXPECT_EQ(map(ino, fs_max_file_bytes - 1).rc, 0);
    // 2^41 has a high word of 512, the first value turned away before the inode is looked at.
    EXPECT_EQ(map(ino, fs_max_file_bytes).rc, 1);
}

TEST_F(block_map, a_run_may_end_past_2_to_the_41_but_no_offset_there_is_mapped) {
    // Ten 1-block direct extents, then the single indirect range without a
    // block: 2048 entries of 2^20 blocks, a hole that ends 10 KiB past the
    // largest file.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ten;
    for (std::uint32_t k = 0; k < 10; ++k) ten.emplace_back(100 + k, 1);
    const auto ino = kest::test::make_inode({.size = 10340, .iextsize = 1u << 20, .direct = ten});
    // These offsets fall in entries 0 and 2047 of the single indirect range. Without an indirect
    // block no entry is read, so both get the whole range as one run.
    for (const std::uint64_t offset : {std::uint64_t{10245}, fs_max_file_bytes - 1}) {
        const mapped m = map(ino, offset);
        ASSERT_EQ(m.rc, 0) << offset;
        EXPECT_EQ(m.res.br_blk, 0u) << offset;
        EXPECT_EQ(m.res.br_len, std::uint64_t{1} << 31) << offset;
        EXPECT_EQ(m.res.br_off, 10240u) << offset;
        EXPECT_EQ(m.in_run, offset - 10240) << offset;
    }
    EXPECT_EQ(map(ino, fs_max_file_bytes).rc, 1);

    // A direct hole longer than the largest file, with 64 KiB blocks.
    use(kest::test::super_block(3, 65536, 0xFFFFFFFF));
    // 2^25 blocks of 64 KiB make exactly 2^41 bytes. The extent is one block longer, and its
    // length comes back uncut.
    const mapped hole = map(extents({{0, (1u << 25) + 1}}), 5);
    ASSERT_EQ(hole.rc, 0);
    EXPECT_EQ(hole.res.br_len, (1u << 25) + 1);
    EXPECT_EQ(hole.res.br_off, 0u);
}

TEST_F(block_map, a_run_whose_end_does_not_fit_64_bits_is_refused) {
    // A first typed descriptor far beyond the asked block: the hole before it
    // ends at its start, 2^50 blocks (2^60 bytes) in; at 2^55 blocks its end
    // in bytes would not fit 64 bits, and no caller could step past it.
    const mapped far = map(typed(area(96, 16, {{2, std::uint64_t{1} << 50, 100, 1, 0}})), 7);
    ASSERT_EQ(far.rc, 0);
    EXPECT_EQ(far.res.br_len, std::uint64_t{1} << 50);
    EXPECT_EQ(far.res.br_off, 0u);
    errno = 0;
    // The length is compared in blocks, against (2^64 - 1) >> 10, before it is shifted. Shifted
    // first, 2^55 blocks of 1 KiB would wrap to 0 bytes.
    EXPECT_EQ(map(typed(area(96, 16, {{2, std::uint64_t{1} << 55, 100, 1, 0}})), 7).rc, 1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(block_map, more_direct_extents_than_the_inode_holds_are_refused) {
    auto sb = kest::test::super_block(3, 1024, 1000);
    // The word at 0x44 is the number of direct extents. The asked offset lies in a good first
    // extent, so the refusal can come only from the count.
    put32(sb, 0x44, 11);
    use(sb);
    EXPECT_EQ(map(extents({{10, 1}}), 0).rc, 1);
}

TEST_F(block_map, the_double_indirect_range_starts_after_2048_extents) {
    auto sb = kest::test::super_block(3, 1024, 1000);
    put32(sb, 0x44, 0);  // no direct extents
    use(sb);
    device[100] = addresses({{2047, 500}});
    device[200] = addresses({{0, 300}});
    device[300] = addresses({{0, 600}});
    const auto ino = extents({}, 8, 100, 200);
    // Each entry covers 8 blocks, so the single range holds 2048 * 8 = 16384 blocks. Block 16383
    // is in entry 2047, whose run starts at block 16376.
    const mapped last = map(ino, 16383 * 1024 + 1);
    ASSERT_EQ(last.rc, 0);
    EXPECT_EQ(last.res.br_blk, 500u);
    EXPECT_EQ(last.res.br_len, 8u);
    EXPECT_EQ(last.res.br_off, 16376u * 1024);
    // Block 16384 gives index 2048 in the single range, one too many, so the walk moves on by
    // 16384 blocks. It then goes through block 200, entry 0, to block 300, entry 0, and finds 600.
    const mapped first = map(ino, 16384 * 1024);
    ASSERT_EQ(first.rc, 0);
    EXPECT_EQ(first.res.br_blk, 600u);
    EXPECT_EQ(first.res.br_off, 16384u * 1024);
    EXPECT_EQ(first.in_run, 0u);
}

TEST_F(block_map, each_indirect_block_is_read_once) {
    auto sb = kest::test::super_block(3, 1024, 1000);
    put32(sb, 0x44, 0);
    use(sb);
    device[100] = addresses({{0, 110}, {1, 120}});
    device[200] = addresses({{0, 300}, {1, 301}});
    device[300] = addresses({{0, 400}});
    device[301] = addresses({{0, 410}});
    const auto ino = extents({}, 8, 100, 200);
    EXPECT_EQ(map(ino, 0).res.br_blk, 110u);
    EXPECT_EQ(map(ino, 8 * 1024).res.br_blk, 120u);
    EXPECT_EQ(reads, 1);
    // a and b lie under different entries of the double indirect block, so the mappings alternate
    // between blocks 300 and 301. The second slot of the level keeps the one just displaced. The
    // reads are 100, 200, 300 and 301; with one slot a level, rounds two and three would add four
    // more.
    const std::uint64_t a = 16384ull * 1024, b = a + 16384ull * 1024;
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(map(ino, a).res.br_blk, 400u);
        EXPECT_EQ(map(ino, b).res.br_blk, 410u);
    }
    EXPECT_EQ(reads, 4);
}

TEST_F(block_map, impossible_and_unreadable_indirect_blocks) {
    auto sb = kest::test::super_block(3, 1024, 1000);
    put32(sb, 0x44, 0);
    use(sb);
    EXPECT_EQ(map(extents({}, 8, 995, 0), 0).rc, 22);  // 8 blocks from 995 pass the end
    EXPECT_EQ(map(extents({}, 8, 100, 0), 0).rc, 22);  // not on the device
    // An address of 0 makes the whole single range one hole, with nothing read.
    EXPECT_EQ(map(extents({}, 8, 0, 0), 100).res.br_len, 2048u * 8);
    // Refused before the walk divides by the extent size, which is 0 here.
    EXPECT_EQ(map(extents({}, 0, 30, 0), 0).rc, 1);  // indirect blocks without an extent size
}

TEST_F(block_map, typed_descriptors_in_the_inode) {
    struct typed_case {
        const char* what;
        std::vector<unsigned char> ino;
        std::uint64_t block;  // file block asked for
        int rc;
        std::uint32_t blk;
        std::uint64_t len, start;
        std::uint32_t dev;
    };
    const std::uint64_t end = fs_max_file_bytes >> 10;
    // Blocks 0 to 3 are data, 4 to 9 a hole and 10 to 11 data. The hole's end comes from the next
    // descriptor's start; after the last one it is the largest file's end.
    const auto two = typed(area(96, 16, {{2, 0, 100, 4, 0}, {2, 10, 200, 2, 0}}));
    const typed_case cases[] = {
        {"inside the first", two, 2, 0, 100, 4, 0, 0},
        {"between", two, 5, 0, 0, 6, 4, 0},
        {"inside the second", two, 11, 0, 200, 2, 10, 0},
        {"after the last", two, 12, 0, 0, end - 12, 12, 0},
        {"before the first", typed(area(96, 16, {{2, 3, 100, 4, 0}})), 1, 0, 0, 3, 0, 0},
        {"on a device", typed(area(96, 32, {{4, 0, 100, 4, 3}})), 1, 0, 100, 4, 0, 3},
        {"end first", typed(area(96, 16, {{0, 0, 0, 0, 0}})), 9, 0, 0, end, 0, 0},
        // A first hole descriptor answers only below its start, as an end
        // descriptor up to it; at or past its start it would be divided by.
        {"hole first", typed(area(96, 16, {{99, 5, 0, 0, 0}})), 1, 0, 0, 5, 0, 0},
        {"at a first hole", typed(area(96, 16, {{99, 5, 0, 0, 0}})), 5, 1, 0, 0, 0, 0},
        {"past a first hole", typed(area(96, 16, {{99, 5, 0, 0, 0}, {2, 9, 100, 1, 0}})), 9, 1, 0,
         0, 0, 0},
        {"hole between",
         typed(area(96, 16, {{2, 0, 100, 2, 0}, {99, 2, 0, 0, 0}, {2, 10, 300, 1, 0}})), 5, 0, 0, 8,
         2, 0},
        {"type not known", typed(area(96, 16, {{7, 0, 100, 2, 0}})), 1, 1, 0, 0, 0, 0},
        {"sizes differ", typed(area(96, 16, {{2, 0, 100, 2, 0}, {4, 2, 200, 2, 0}})), 3, 1, 0, 0, 0,
         0},
        {"overlapping", typed(area(96, 16, {{2, 0, 100, 10, 0}, {2, 5, 200, 1, 0}})), 2, 1, 0, 0, 0,
         0},
        {"impossible", typed(area(96, 16, {{2, 0, 999, 4, 0}})), 1, 1, 0, 0, 0, 0},
    };
    for (const typed_case& c : cases) {
        // The 3 extra bytes keep the offset off a block boundary, so br_off has to be the run's
        // start and not the asked byte.
        const mapped m = map(c.ino, c.block * 1024 + 3);
        EXPECT_EQ(m.rc, c.rc) << c.what;
        EXPECT_EQ(m.res.br_blk, c.blk) << c.what;
        EXPECT_EQ(m.res.br_len, c.len) << c.what;
        EXPECT_EQ(m.res.br_off, c.start * 1024) << c.what;
        EXPECT_EQ(m.res.br_dev, c.dev) << c.what;
    }
    use(kest::test::super_block(2, 1024, 1000));
    EXPECT_EQ(map(two, 2 * 1024).rc, 0) << "the map does not check the version";
}

TEST_F(block_map, typed_indirect_extents_are_read_and_bounded) {
    // An indirect extent on device 2 of 16 blocks: only its first 8192 bytes
    // are read.
    device[50] = area(8192, 16, {{2, 4, 100, 2, 0}, {2, 6, 110, 3, 0}});
    // File blocks 4 to 19 belong to the indirect extent. Block 7 leads into its area, where the
    // second descriptor, blocks 6 to 8, holds it.
    const auto ino = typed(area(96, 32, {{3, 4, 50, 16, 2}, {4, 20, 300, 1, 1}}));
    const mapped m = map(ino, 7 * 1024);
    ASSERT_EQ(m.rc, 0);
    EXPECT_EQ(m.res.br_blk, 110u);
    EXPECT_EQ(m.res.br_off, 6u * 1024);
    ASSERT_EQ(read_at.size(), 1u);
    EXPECT_EQ(read_at[0].loc_blk, 50u);
    EXPECT_EQ(read_at[0].loc_dev, 2u);
    // test_read would have grown the block to 16384 bytes had the full extent been asked for.
    EXPECT_EQ(device[50].size(), 8192u);
    // Past the indirect area's last extent, up to the next descriptor.
    const mapped gap = map(ino, 10 * 1024);
    // Data ends at block 9 and the area has no later descriptor, so the hole runs to block 20, the
    // bound carried down from the inode's own next descriptor: 11 blocks.
    EXPECT_EQ(gap.res.br_off, 9u * 1024);
    EXPECT_EQ(gap.res.br_len, 11u);

    // An indirect extent that names itself ends at the depth bound.
    device[60] = area(1024, 16, {{1, 0, 60, 1, 0}});
    reads = 0;
    // Every depth has its own cache slot, so block 60 is read again at each level until the bound
    // stops the walk. A cache shared by all depths would hide those reads from the count.
    EXPECT_EQ(map(typed(area(96, 16, {{1, 0, 60, 1, 0}})), 0).rc, 1);
    EXPECT_LT(reads, 10);
    EXPECT_EQ(map(typed(area(96, 16, {{1, 0, 0, 1, 0}})), 0).rc, 1);
}

TEST_F(block_map, a_first_hole_in_an_indirect_area_ends_at_its_start) {
    device[50] = area(1024, 16, {{99, 10, 0, 0, 0}, {2, 12, 100, 2, 0}});
    const auto ino = typed(area(96, 16, {{1, 4, 50, 1, 0}, {2, 30, 300, 1, 0}}));
    // The indirect extent starts at block 4 and the area's hole at 10, so block 6 gets the gap
    // before that hole: 6 blocks from 4.
    const mapped below = map(ino, 6 * 1024);
    ASSERT_EQ(below.rc, 0);
    EXPECT_EQ(below.res.br_blk, 0u);
    EXPECT_EQ(below.res.br_off, 4u * 1024);
    EXPECT_EQ(below.res.br_len, 6u);
    errno = 0;
    // Data does lie at block 12, but a hole descriptor in first place gives no descriptor size to
    // step by, so the area cannot be searched from its start onward.
    EXPECT_EQ(map(ino, 12 * 1024).rc, 1);
    EXPECT_EQ(errno, EINVAL);
}

// A typed tree of two levels: the inode names one area of three indirect
// descriptors, each naming a leaf of 64 one-block data extents.
std::vector<unsigned char> typed_tree() {
    device[50] = area(1024, 16, {{1, 0, 60, 1, 0}, {1, 64, 61, 1, 0}, {1, 128, 62, 1, 0}});
    for (std::uint32_t leaf = 0; leaf < 3; ++leaf) {
        std::vector<unsigned char> a(1024, 0);
        // File block b maps to device block 200 + b. The 64 descriptors of 16 bytes fill the
        // 1024-byte leaf, so the last one finds no successor there and takes its bound from the
        // level above.
        for (std::uint32_t k = 0; k < 64; ++k) {
            const std::uint32_t b = 64 * leaf + k;
            put32(a, 16 * k, 2u << 24);
            put32(a, 16 * k + 4, b);
            put32(a, 16 * k + 8, 200 + b);
            put32(a, 16 * k + 12, 1);
        }
        device[60 + leaf] = a;
    }
    return typed(area(96, 16, {{1, 0, 50, 1, 0}}));
}

TEST_F(block_map, a_walk_down_a_typed_tree_reads_each_area_once) {
    const auto ino = typed_tree();
    for (std::uint64_t b = 0; b < 192; ++b) {
        const mapped m = map(ino, b * 1024 + 9);
        ASSERT_EQ(m.rc, 0) << b;
        EXPECT_EQ(m.res.br_blk, 200 + b) << b;
        EXPECT_EQ(m.res.br_len, 1u) << b;
        EXPECT_EQ(m.res.br_off, b * 1024) << b;
        EXPECT_EQ(m.in_run, 9u) << b;
    }
    // One read for the upper area and one for each leaf. The two levels use different slots, so
    // going to another leaf does not push the upper area out.
    EXPECT_EQ(reads, 4);
    // Each area is read as long as its extent, as far as the shared buffer
    // holds.
    for (const fs_loc& at : read_at) EXPECT_EQ(device[at.loc_blk].size(), 1024u);

    // Emptied, the areas are read again.
    fs_typed_cache_empty(fh_.get());
    // Block 130 is in the third leaf, so only the upper area and that leaf are read again: 4 + 2.
    EXPECT_EQ(map(ino, 130 * 1024).res.br_blk, 330u);
    EXPECT_EQ(reads, 6);
}

TEST_F(block_map, typed_areas_are_told_apart_by_block_device_and_length) {
    // One block read for three descriptors: on device 1, on device 2, and on
    // device 2 again as an extent of two blocks.
    device[50] = area(8192, 32, {{4, 0, 300, 8, 1}});
    const auto ino =
        typed(area(96, 32, {{3, 0, 50, 1, 1}, {3, 8, 50, 1, 2}, {3, 16, 50, 2, 2}}));
    // The blocks come in pairs, one pair to a descriptor, and the second of a pair is answered
    // from the slot. The area's only data covers file blocks 0 to 7, so the later pairs get holes;
    // what counts is the three reads.
    for (const std::uint64_t b : {1, 2, 9, 10, 17, 18}) ASSERT_EQ(map(ino, b * 1024).rc, 0) << b;
    ASSERT_EQ(read_at.size(), 3u);
    EXPECT_EQ(read_at[0].loc_dev, 1u);
    EXPECT_EQ(read_at[1].loc_dev, 2u);
    EXPECT_EQ(read_at[2].loc_dev, 2u);
    EXPECT_EQ(device[50].size(), 8192u);
}

TEST_F(block_map, a_typed_area_that_could_not_be_read_is_not_kept) {
    const auto ino = typed_tree();
    const auto leaf = device[61];
    device.erase(61);
    // typed_area clears the slot's length before reading and sets it again only once the bytes are
    // in place. The failed read thus leaves a slot that matches nothing, and the next mapping
    // reads block 61 anew.
    EXPECT_EQ(map(ino, 70 * 1024).rc, 1);
    device[61] = leaf;
    EXPECT_EQ(map(ino, 70 * 1024).res.br_blk, 270u);
}

TEST_F(block_map, a_zero_length_run_is_refused_not_searched_again) {
    // 65 descriptors: the search reaches the 64th at most, whose length is 0
    // and whose successor starts where it does.
    std::vector<unsigned char> a(2048, 0);
    for (std::uint32_t k = 0; k < 63; ++k) {
        put32(a, 16 * k, (2u << 24));
        put32(a, 16 * k + 4, k);
        put32(a, 16 * k + 8, 100 + k);
        put32(a, 16 * k + 12, 1);
    }
    // The length word stays 0. The search steps add up to 32 + 16 + 8 + 4 + 2 + 1 = 63, so it
    // settles here for block 63 and takes the next start, also 63, from descriptor 64. The hole
    // between the two is 63 - 63 = 0 blocks long.
    put32(a, 16 * 63, 2u << 24), put32(a, 16 * 63 + 4, 63), put32(a, 16 * 63 + 8, 200);
    put32(a, 16 * 64, 2u << 24), put32(a, 16 * 64 + 4, 63), put32(a, 16 * 64 + 8, 300);
    put32(a, 16 * 64 + 12, 1);
    device[70] = a;
    const auto ino = typed(area(96, 16, {{1, 0, 70, 2, 0}}));
    EXPECT_EQ(map(ino, 62 * 1024).res.br_blk, 162u);
    EXPECT_EQ(map(ino, 63 * 1024).rc, 1);
}

TEST_F(block_map, impossible_extents) {
    auto v2 = kest::test::super_block(2, 1024, 1000);
    put32(v2, 0x48, 100);  // first unit
    put32(v2, 0x78, 100);  // unit length
    put32(v2, 0x5C, 10);   // data offset in a unit
    put32(v2, 0x8C, 80);   // data blocks of a unit
    auto v3 = v2;
    // From version 3 on, an extent inside the file system is accepted wherever it lies in a unit.
    put32(v3, 0x04, 3);
    auto nounits = v2;
    // A unit length of 0 cannot be divided by, so the unit test is skipped and the version rules
    // decide.
    put32(nounits, 0x78, 0);
    struct extent_case {
        const std::vector<unsigned char>* sb;
        std::uint32_t blk;
        std::int32_t len;
        int bad;
    };
    // Holes and marks pass before the length is looked at. Block 150 is 50 into its unit, 40 into
    // the data, and 40 + 20 fits in 80. At 195 the extent leaves the data area, but 10 blocks are
    // no more than a unit's 80, so version 2 lets it pass; 90 blocks from 105 are too many. Blocks
    // 50 to 79 end before the first unit.
    const extent_case cases[] = {
        {&v2, 0, 0, 0},    {&v2, 0xFFFFFFFD, -1, 0}, {&v2, 0xFFFFFFFE, 5000, 0}, {&v2, 150, 0, 1},
        {&v2, 150, -3, 1}, {&v2, 1000, 1, 1},        {&v2, 990, 11, 1},          {&v2, 150, 20, 0},
        {&v2, 195, 10, 0}, {&v2, 105, 90, 1},        {&v3, 105, 90, 0},          {&v2, 50, 30, 0},
        {&v2, 90, 100, 1}, {&nounits, 150, 90, 1},   {&nounits, 150, 20, 0},
    };
    for (const extent_case& c : cases) {
        use(*c.sb);
        EXPECT_EQ(fs_bad_extent(fh_.get(), c.blk, c.len), c.bad) << c.blk << " " << c.len;
    }
}

TEST_F(block_map, buffer_proposals) {
    use(kest::test::super_block(3, 8192, 2000));
    fs_bmapres res{};
    res.br_blk = 40;
    res.br_len = 1;
    res.br_off = 5 * 8192;
    // A run no longer than the limit is proposed whole, from its start.
    EXPECT_EQ(bmap_bufparam(fh_.get(), &res, 0, 100), 32);
    EXPECT_EQ(res.br_buflen, 8192u);
    EXPECT_EQ(res.br_bufoff, 100u);
    EXPECT_EQ(res.br_bufdblk, 40u);
    EXPECT_EQ(res.br_buffblk, 5u);

    res.br_blk = 0xFFFFFFFE;
    res.br_len = 3;
    bmap_maxbufsz = 0;  // counts as 8192
    // The buffer starts 16384 bytes into the run, two blocks on from file block 5. The mark is
    // handed on unchanged, since adding 2 to it would make a different address.
    bmap_bufparam(fh_.get(), &res, 0, 20000);
    EXPECT_EQ(res.br_bufdblk, 0xFFFFFFFEu);
    EXPECT_EQ(res.br_buflen, 8192u);
    EXPECT_EQ(res.br_bufoff, 3616u);
    EXPECT_EQ(res.br_buffblk, 7u);

    bmap_maxbufsz = 65536;
    res.br_blk = 40;
    res.br_len = 12;
    // The run is 98304 bytes and the buffer starts at 65536, so only the 32768 left in the run are
    // proposed, not the full limit. Device block 40 + 8 is where they begin.
    bmap_bufparam(fh_.get(), &res, 0, 70000);
    EXPECT_EQ(res.br_buflen, 12u * 8192 - 65536);
    EXPECT_EQ(res.br_bufoff, 70000u - 65536);
    EXPECT_EQ(res.br_bufdblk, 48u);
}

TEST_F(block_map, a_geometry_that_does_not_hold_maps_nothing) {
    auto sb = kest::test::super_block(3, 1024, 1000);
    put32(sb, 0xA8, 40);
    use(sb);
    errno = 0;
    // The extent itself is good, so the refusal comes from the super block, which is checked
    // before its block size is used for a shift.
    EXPECT_EQ(map(extents({{10, 4}}), 0).rc, 1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(block_map, an_overlay_is_followed_only_for_its_mark) {
    fs_bmapres res{};
    std::uint32_t runoff[2] = {};
    EXPECT_EQ(fs_bmap_overlay(fh_.get(), 5, 999, 0, 0, 0, runoff, &res, 1234), 0);
    // A handle without filesets cannot open the one the overlay names.
    EXPECT_EQ(fs_bmap_overlay(fh_.get(), 5, 999, 0, 0, 0, runoff, &res, 0xFFFFFFFE), 1);
}

}  // namespace
