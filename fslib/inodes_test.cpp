// Reading inodes of a version 1 inode list, and checking inode images.
#include "fslib/inodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fslib/filesets.h"
#include "fslib/fs_handle_owner.h"
#include "fslib/fs_open.h"
#include "tests/support/fslib_fixture.h"

namespace {

using kest::test::put32;
using kest::test::put64;

// With 4 inodes a block this makes the 256-byte slots that the tests below count in.
constexpr std::uint32_t bs = 1024;

// A version 1 file system of 1 KiB blocks, 4 inodes a block and 22 inodes:
// units of 16 inodes in 4 list blocks, the first unit's list at block 20,
// the next 10 blocks on. Inode i's size is 1000 + i.
std::vector<unsigned char> v1_image() {
    auto sb = kest::test::super_block(1, bs, 64);
    put32(sb, 0x02C, 22);  // inodes
    put32(sb, 0x06C, 20);  // first list block
    put32(sb, 0x078, 10);  // unit length
    put32(sb, 0x084, 4);   // list blocks per unit
    put32(sb, 0x098, 16);  // inodes per unit
    kest::test::seal_super_block(sb.data());
    auto img = kest::test::image_with(sb, bs, 64);
    for (std::uint32_t i = 0; i < 22; ++i) {
        // Inode 17 is in the second unit: block 20 + 10 + 0 = 30, slot 1, byte 30 * 1024 + 256 =
        // 30976. Its size of 1017 lets a test tell which inode it was given.
        const std::size_t blk = 20 + (i / 16) * 10 + (i % 16) / 4;
        const std::size_t p = blk * bs + (i % 4) * 256;
        put32(img, p, 0x8000);
        put64(img, p + 0x10, 1000 + i);
    }
    return img;
}

class inodes : public kest::test::fslib_fixture {
protected:
    // The handle goes first, while the fixture is still set up; as a member it would otherwise be
    // destroyed only after the base class's TearDown.
    void TearDown() override {
        fh_.reset();
        fslib_fixture::TearDown();
    }
    void open(const std::vector<unsigned char>& img) {
        // A fresh owner replaces any earlier one, so a test can open a second image. The
        // assertions below leave only this function when they fail, not the test that called it.
        fh_ = fs_handle_owner();
        ASSERT_EQ(fs_open(fh_.get(), image("v1.img", img).c_str(), 0, FSO_FULL), nullptr)
            << fs_errbuf;
        ASSERT_EQ(fset_open(fh_.get(), &fset_, 999), nullptr) << fs_errbuf;
    }
    // Reads from first into len bytes: the text (empty on success), the
    // count, and the sizes of the inodes read.
    std::string read(std::uint32_t first, std::uint32_t len, std::uint32_t* count,
                     std::vector<std::uint64_t>* sizes = nullptr) {
        // The filler makes a slot that was counted but not written show up as a wrong size.
        std::vector<unsigned char> buf(len, 0xEE);
        const char* text = fset_iread(fh_.get(), &fset_, first, buf.data(), len, count);
        // This relies on *count being set on failure too: it is 0 then, and no sizes are
        // collected.
        if (sizes != nullptr)
            for (std::uint32_t k = 0; k < *count; ++k)
                sizes->push_back(ino_size(buf.data() + 256 * k));
        return text != nullptr ? text : "";
    }

    fs_handle_owner fh_;
    fset_handle fset_{};
};

// 256 bytes are less than a block and inode 5 is the second of its block, so the read has to go
// through the extra buffer and copy from its second slot.
TEST_F(inodes, an_inode_inside_a_block_is_read_through_a_scratch_block) {
    open(v1_image());
    std::uint32_t count = 0;
    std::vector<std::uint64_t> sizes;
    EXPECT_EQ(read(5, 256, &count, &sizes), "");
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(sizes, (std::vector<std::uint64_t>{1005}));
}

// The list has 22 inodes, so 22 is the bound itself and succeeds empty, while 23 is an error.
// Presetting count to 9 shows that both outcomes write it. The message number in the format is not
// part of the text compared.
TEST_F(inodes, the_list_bound_and_one_past_it) {
    open(v1_image());
    std::uint32_t count = 9;
    EXPECT_EQ(read(22, 1024, &count), "");
    EXPECT_EQ(count, 0u);
    count = 9;
    EXPECT_EQ(read(23, 1024, &count), "inode 23 out of range\n");
    EXPECT_EQ(count, 0u);
}

TEST_F(inodes, whole_blocks_are_read_across_units_and_up_to_the_last_inode) {
    open(v1_image());
    struct read_case {
        std::uint32_t first, len, count;
        std::uint64_t first_size;
    };
    // The third case asks for 2048 bytes from inode 21: 8 slots are copied, but 22 - 21 = 1 is
    // counted. The last starts at slot 1 of its block, and 3 slots use up exactly what is left of
    // it.
    const read_case cases[] = {
        {4, 16 * 256, 16, 1004},  // straight into the buffer, across two units
        {20, 1024, 2, 1020},      // the list ends inside the last block
        {21, 2048, 1, 1021},      // no slot past the list's end is counted
        {13, 3 * 256, 3, 1013},
    };
    for (const read_case& c : cases) {
        std::uint32_t count = 0;
        std::vector<std::uint64_t> sizes;
        EXPECT_EQ(read(c.first, c.len, &count, &sizes), "") << c.first;
        // Stops the test before sizes, which holds count entries, is indexed with a wrong count.
        ASSERT_EQ(count, c.count) << c.first;
        for (std::uint32_t k = 0; k < count; ++k) EXPECT_EQ(sizes[k], c.first_size + k) << c.first;
    }
}

TEST_F(inodes, version_1_readers_report_what_stops_them) {
    auto img = v1_image();
    // The super block lies at byte 8192 of the image. With 0 blocks per unit even the first block
    // of a unit, in_unit 0, is out of reach.
    put32(img, 8192 + 0x084, 0);  // no list blocks in a unit
    kest::test::seal_super_block(img.data() + 8192);
    open(img);
    std::uint32_t count = 9;
    EXPECT_EQ(read(0, 1024, &count), "bad ilist extent\n");
    EXPECT_EQ(count, 0u);

    open(v1_image());
    // Set after the image is open, so that the failure meets the inode read. Inode 8 is in list
    // block 20 + 8 / 4 = 22, the number in the message; the failure is used up by one read, and
    // the repeat gets all 4 inodes of the block.
    host_.fail_read(0, EIO);
    EXPECT_EQ(read(8, 1024, &count), "read failed for block 22: Input/output error\n");
    EXPECT_EQ(read(8, 1024, &count), "");
    EXPECT_EQ(count, 4u);
}

// The image is version 1, so the second list is refused even for inode 0.
TEST_F(inodes, only_known_layout_versions_are_read) {
    open(v1_image());
    std::uint32_t count = 9;
    unsigned char buf[256];
    EXPECT_STREQ(fset_airead(fh_.get(), &fset_, 0, buf, sizeof buf, &count),
                 "inode 0 out of range\n");
    // The version is changed in the open handle's super block, after fs_open has accepted version
    // 1, so it is read_inodes that meets the unknown number.
    kest::store_be32(fh_->fh_sb + 4, 6);
    EXPECT_STREQ(fset_iread(fh_.get(), &fset_, 0, buf, sizeof buf, &count),
                 "unrecognized zrfs version number\n");
    EXPECT_EQ(count, 0u);
}

// An inode image: type, size, organisation, blocks; direct extents.
std::vector<unsigned char> inode(
    std::uint32_t mode, std::uint64_t size, unsigned org, std::uint32_t blocks,
    std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> e = {},
    std::uint32_t iextsize = 0, std::uint32_t single = 0) {
    return kest::test::make_inode({.mode = mode,
                                   .size = size,
                                   .org = org,
                                   .blocks = blocks,
                                   .iextsize = iextsize,
                                   .single = single,
                                   .direct = {e.begin(), e.end()}});
}

TEST_F(inodes, well_formed_inode_images) {
    // Each variant copies a super block and changes one field, so that a case against it has a
    // single cause.
    auto v3 = kest::test::super_block(3, bs, 64);
    put32(v3, 0x040, 60);  // immediate bytes
    auto v2 = v3;
    put32(v2, 0x004, 2);
    auto big_immediate = v3;
    // An immediate limit of 200 lets size 97 past the super block's bound, leaving the 96 bytes of
    // the organisation area to refuse it.
    put32(big_immediate, 0x040, 200);
    auto many_direct = v3;
    put32(many_direct, 0x044, 11);
    auto one_direct = v3;
    // With a single direct slot in use no empty pair ends the list, which is what allows a nonzero
    // extent size and indirect addresses to be tried.
    put32(one_direct, 0x044, 1);
    auto long_indirect = v3;
    // 100 blocks are more than the 64 of the file system, so even indirect address 0 is refused.
    put32(long_indirect, 0x0A4, 100);
    struct inode_case {
        const char* what;
        std::vector<unsigned char> ino;
        const std::vector<unsigned char>* sb;
        int want;
    };
    // In the case of an extent after the end, the pair (0, 8) would pass by itself as a hole; it
    // is refused for following the empty pair.
    const inode_case cases[] = {
        {"extents and a hole", inode(0x81A4, 5000, 1, 6, {{10, 4}, {0, 2}}), &v3, 0},
        {"size 2^41", inode(0x8000, std::uint64_t{1} << 41, 1, 0), &v3, 22},
        {"type 0x3000", inode(0x3000, 0, 0, 0), &v3, 22},
        {"type 0x17000000", inode(0x17000000, 0, 0, 0), &v3, 0},
        {"type 0x18000000", inode(0x18000000, 0, 0, 0), &v3, 22},
        {"type 0xA0000000", inode(0xA0000000, 0, 0, 0), &v3, 0},
        {"type 0xB0000000", inode(0xB0000000, 0, 0, 0), &v3, 22},
        {"organisation 4", inode(0x8000, 0, 4, 0), &v3, 22},
        {"blocks past the limit", inode(0x8000, 0, 1, 65), &v3, 22},
        {"no data but blocks", inode(0x8000, 0, 0, 1), &v3, 22},
        {"immediate", inode(0x8000, 60, 2, 0), &v3, 0},
        {"immediate too long", inode(0x8000, 61, 2, 0), &v3, 22},
        {"immediate past the area", inode(0x8000, 97, 2, 0), &big_immediate, 22},
        {"typed on version 2", inode(0x8000, 0, 3, 0), &v2, 22},
        {"typed on version 3", inode(0x8000, 0, 3, 0), &v3, 0},
        {"extent after the end", inode(0x8000, 0, 1, 0, {{10, 4}, {20, 4}, {0, 0}, {0, 8}}), &v3,
         22},
        {"extent size after the end", inode(0x8000, 0, 1, 0, {{10, 4}, {0, 0}}, 8), &v3, 22},
        {"overlay mark", inode(0x8000, 0, 1, 0, {{0xFFFFFFFE, 1}}), &v3, 0},
        {"address above the limit", inode(0x8000, 0, 1, 0, {{0x40000000, 1}}), &v3, 22},
        {"past the end", inode(0x8000, 0, 1, 0, {{60, 5}}), &v3, 22},
        {"indirect 0, extents too long", inode(0x8000, 0, 1, 0, {{10, 4}}), &long_indirect, 22},
        {"indirect", inode(0x8000, 0, 1, 0, {{10, 4}}, 8, 40), &one_direct, 0},
        {"indirect past the end", inode(0x8000, 0, 1, 0, {{10, 4}}, 8, 60), &one_direct, 22},
        {"more direct extents than fit", inode(0x8000, 0, 1, 0, {{10, 4}}), &many_direct, 22},
    };
    for (const inode_case& c : cases)
        EXPECT_EQ(zr_ino_validate(c.ino.data(), c.sb->data()), c.want) << c.what;
}

}  // namespace
