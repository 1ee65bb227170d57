// The OLT, fileset indices, opening and finding filesets, and the header
// checksums, on one small hand-made image.
#include "fslib/filesets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fslib/fileset_location.h"
#include "fslib/fs_handle_owner.h"
#include "fslib/fs_open.h"
#include "fslib/inode_data.h"
#include "fslib/inodes.h"
#include "fslib/log_inode.h"
#include "tests/support/fslib_fixture.h"

namespace {

using kest::test::put32;
using kest::test::put64;

constexpr std::uint32_t bs = 1024;

std::uint32_t word_sum(const std::vector<unsigned char>& img, std::size_t from, std::size_t to,
                       std::size_t skip) {
    std::uint32_t s = 0;
    for (std::size_t at = from; at < to; at += 4)
        if (at != skip) s += kest::load_be32(img.data() + at);
    return s;
}

// Byte offset of block b.
constexpr std::size_t at(std::size_t b) { return b * bs; }

// An extent-organised inode image at byte p: mode, size, one direct extent,
// the blocks it holds.
void put_inode(std::vector<unsigned char>& img, std::size_t p, std::uint32_t mode,
               std::uint64_t size, std::uint32_t blk, std::uint32_t len) {
    put32(img, p + 0x00, mode);
    put64(img, p + 0x10, size);
    img[p + 0x31] = 1;
    put32(img, p + 0x40, len);
    put32(img, p + 0x60, blk);
    put32(img, p + 0x64, len);
}

// A fileset header at block b, its checksum where its format keeps it.
void put_header(std::vector<unsigned char>& img, std::size_t b, std::uint32_t format,
                std::uint32_t index, std::uint32_t ilistino) {
    const std::size_t p = at(b);
    put32(img, p + 0x00, format);
    put32(img, p + 0x04, index);
    put32(img, p + 0x30, ilistino);
    const std::size_t sum_at = p + (format % 2 == 1 ? 0x5C : 0x64);
    put32(img, sum_at, word_sum(img, p, p + bs, sum_at));
}

// 64 blocks of 1 KiB, inodes of 256 bytes (4 a block), inode-list extents of
// 2 blocks. The two initial extents lie apart and in reverse order: extent 0
// at block 30, extent 1 at block 20, and the fileset header file's inode (13)
// in extent 1. The structural fileset (1) and fileset 999 ("home", flagged as
// the default) have headers in blocks 40 and 41 of the header file; block 42
// holds none and block 43 a header of format 5.
std::vector<unsigned char> two_fileset_image(std::uint32_t version) {
    auto sb = kest::test::super_block(version, bs, 64);
    put32(sb, 0x170, 10);  // OLT block
    put32(sb, 0x178, 1);   // OLT length
    put32(sb, 0x0A4, 2);   // inode-list extents of 2 blocks: 8 inodes each
    kest::test::seal_super_block(sb.data());
    auto img = kest::test::image_with(sb, bs, 64);

    const std::size_t olt = at(10);
    put32(img, olt + 0, 0xA504FCF5);
    put32(img, olt + 4, 56);
    put32(img, olt + 56, 2), put32(img, olt + 60, 12), put32(img, olt + 64, 13);
    put32(img, olt + 72, 3), put32(img, olt + 76, 12), put32(img, olt + 80, 3);
    put32(img, olt + 88, 4), put32(img, olt + 92, 16), put32(img, olt + 96, 30);
    put32(img, olt + 100, 20);
    put32(img, olt + 104, 6), put32(img, olt + 108, 20), put32(img, olt + 120, 6);  // log inode 6
    put32(img, olt + 36, 1);  // the log inode is looked for in the first block
    put32(img, olt + 8, word_sum(img, olt + 12, olt + bs, ~std::size_t{0}));

    put_inode(img, at(21) + 256, 0x10000000, 4 * bs, 40, 4);  // inode 13: header file
    put_inode(img, at(30) + 512, 0x20000000, 2 * bs, 45, 2);  // inode 2: structural list
    put_inode(img, at(30) + 768, 0x40000000, bs, 44, 1);      // inode 3: usage file

    put32(img, at(40) + 0x14, 8);  // the structural fileset: 8 inodes
    put_header(img, 40, 1, 1, 2);
    put32(img, at(41) + 0x14, 8);     // fileset 999: 8 inodes
    put32(img, at(41) + 0x20, 0x10);  // the default
    std::memcpy(img.data() + at(41) + 0xB8, "home", 4);
    put_header(img, 41, 2, 999, 5);
    put_header(img, 43, 5, 1000, 5);

    put32(img, at(44) + 0, 1), put32(img, at(44) + 4, 77);
    put32(img, at(44) + 64, 999), put32(img, at(44) + 68, 88);

    // Structural inode 5: fileset 999's inode list, blocks 48 and 49; its
    // inode 5 an immediate-data file. Structural inode 6: the log.
    put_inode(img, at(46) + 256, 0x20000000, 2 * bs, 48, 2);
    put_inode(img, at(46) + 512, 0x8000, 4242, 60, 1);
    const std::size_t file = at(49) + 256;
    put32(img, file + 0x00, 0x8000);
    put64(img, file + 0x10, 11);
    img[file + 0x31] = 2;
    std::memcpy(img.data() + file + 0x50, "hello world", 11);
    return img;
}

class filesets : public kest::test::fslib_fixture {
protected:
    void TearDown() override {
        fh_.reset();
        fslib_fixture::TearDown();
    }
    std::string open(const std::vector<unsigned char>& img, std::uint32_t options = FSO_FULL) {
        fh_ = fs_handle_owner();
        const char* text = fs_open(fh_.get(), image("fs.img", img).c_str(), 0, options);
        return text != nullptr ? text : "";
    }
    std::string open_fset(std::uint32_t index) {
        const char* text = fset_open(fh_.get(), &fset_, index);
        return text != nullptr ? text : "";
    }

    fs_handle_owner fh_;
    fset_handle fset_{};
};

TEST_F(filesets, structural_inodes_are_found_in_initial_extents_out_of_order) {
    ASSERT_EQ(open(two_fileset_image(3)), "");
    ASSERT_EQ(fh_->fh_nfsets, 2);
    EXPECT_EQ(fh_->fh_fsetidx[0], 1u);
    EXPECT_EQ(fh_->fh_fsetidx[1], 999u);
}

TEST_F(filesets, a_header_file_that_claims_a_vast_size_is_walked_past_its_holes) {
    auto img = two_fileset_image(3);
    put64(img, at(21) + 256 + 0x10, std::uint64_t{1} << 40);
    ASSERT_EQ(open(img), "");
    EXPECT_EQ(fh_->fh_nfsets, 2);
}

TEST_F(filesets, the_structural_fileset_opens_from_the_initial_extents) {
    ASSERT_EQ(open(two_fileset_image(3)), "");
    ASSERT_EQ(open_fset(1), "");
    EXPECT_EQ(fsh_index(fset_.fst_header), 1u);
    EXPECT_EQ(ino_type(fset_.fst_ilist), 0x20000000u);
    EXPECT_EQ(ino_direct_addr(fset_.fst_ilist, 0), 45u);
    EXPECT_EQ(kest::load_be32(fset_.fst_usage + 4), 77u);
}

TEST_F(filesets, a_user_fileset_opens_through_the_structural_inode_list) {
    ASSERT_EQ(open(two_fileset_image(3)), "");
    ASSERT_EQ(open_fset(999), "");
    EXPECT_EQ(ino_direct_addr(fset_.fst_ilist, 0), 48u);
    EXPECT_EQ(kest::load_be32(fset_.fst_usage + 4), 88u);

    // Inode 5 shares its block with inodes 4 to 7.
    unsigned char inode[256];
    std::uint32_t count = 9;
    ASSERT_EQ(fset_iread(fh_.get(), &fset_, 5, inode, sizeof inode, &count), nullptr) << fs_errbuf;
    EXPECT_EQ(count, 1u);
    char text[32] = {};
    EXPECT_EQ(fs_readi(fh_.get(), inode, 0, 0, text, sizeof text), 11);
    EXPECT_STREQ(text, "hello world");
}

TEST_F(filesets, the_log_inode_is_named_by_the_olt) {
    auto img = two_fileset_image(3);
    ASSERT_EQ(open(img), "");
    unsigned char log[184] = {};
    ASSERT_EQ(fs_get_loginode(fh_.get(), log), nullptr) << fs_errbuf;
    EXPECT_EQ(ino_size(log), 4242u);

    // With OLT word 9 at 0 no record lies inside the blocks looked at.
    const std::size_t olt = at(10);
    put32(img, olt + 36, 0);
    put32(img, olt + 8, word_sum(img, olt + 12, olt + bs, ~std::size_t{0}));
    ASSERT_EQ(open(img), "");
    EXPECT_STREQ(fs_get_loginode(fh_.get(), log), "invalid file system OLT\n");
}

TEST_F(filesets, a_header_of_format_5_fails_the_open_of_its_fileset) {
    ASSERT_EQ(open(two_fileset_image(3)), "");
    EXPECT_EQ(open_fset(1000), "fileset 1000 not found\n");
    EXPECT_EQ(open_fset(4), "fileset 4 not found\n");
}

TEST_F(filesets, a_usage_entry_is_needed_before_version_4) {
    for (const std::uint32_t version : {3u, 4u}) {
        auto img = two_fileset_image(version);
        put32(img, at(44) + 64, 1234);
        ASSERT_EQ(open(img), "");
        if (version == 3) {
            EXPECT_EQ(open_fset(999), "fileset 999 not found\n");
        } else {
            EXPECT_EQ(open_fset(999), "");
            const unsigned char zero[64] = {};
            EXPECT_EQ(std::memcmp(fset_.fst_usage, zero, 64), 0);
        }
    }
}

TEST_F(filesets, the_default_fileset_and_names) {
    ASSERT_EQ(open(two_fileset_image(3)), "");
    EXPECT_EQ(fset_get(fh_.get(), &fset_, nullptr), nullptr);
    EXPECT_EQ(fsh_index(fset_.fst_header), 999u);
    EXPECT_EQ(fset_get(fh_.get(), &fset_, "home"), nullptr);
    EXPECT_EQ(fsh_index(fset_.fst_header), 999u);
    EXPECT_STREQ(fset_get(fh_.get(), &fset_, "hom"), "fileset `hom' not found\n");
    EXPECT_EQ(fsh_index(fset_.fst_header), 0u);
}

TEST_F(filesets, version_1_makes_up_fileset_999_without_reading) {
    auto sb = kest::test::super_block(1, bs, 64);
    put32(sb, 0x02C, 100);  // inodes
    put32(sb, 0x098, 32);   // inodes per unit
    put32(sb, 0x084, 12);   // inode-list blocks per unit
    put32(sb, 0x0C0, 10);
    kest::test::seal_super_block(sb.data());
    ASSERT_EQ(open(kest::test::image_with(sb, bs, 64)), "");
    const int reads = host_.reads();
    EXPECT_EQ(open_fset(998), "fileset 998 not found\n");
    ASSERT_EQ(open_fset(999), "");
    EXPECT_EQ(host_.reads(), reads);
    const unsigned char* h = fset_.fst_header;
    EXPECT_EQ(fsh_format(h), 1u);
    EXPECT_EQ(fsh_ninodes(h), 100u);
    EXPECT_EQ(kest::load_be32(h + 0x18), 4u);  // units of inodes, rounded up
    EXPECT_EQ(fsh_iextblks(h), 4u);            // 8 halved until it divides 12
    EXPECT_EQ(fset_checksum_ok(h, 512), 1);
    EXPECT_EQ(kest::load_be32(fset_.fst_usage), 999u);
    EXPECT_EQ(kest::load_be32(fset_.fst_usage + 4), 54u);
}

TEST_F(filesets, header_checksums_lie_where_the_format_keeps_them) {
    for (const std::uint32_t format : {1u, 2u, 3u, 4u}) {
        std::vector<unsigned char> h(512, 0);
        put32(h, 0, format);
        put32(h, 0x100, 0x01020304);
        const std::uint32_t sum = fset_setchecksum(h.data(), 512);
        const std::size_t where = format == 1 || format == 3 ? 0x5C : 0x64;
        EXPECT_EQ(kest::load_be32(h.data() + where), sum) << format;
        EXPECT_EQ(sum, format + 0x01020304u);
        EXPECT_EQ(fset_checksum_ok(h.data(), 512), 1);
        EXPECT_EQ(fset_getchecksum(h.data(), 512), sum);
        put32(h, 0x1FC, 1);
        EXPECT_EQ(fset_checksum_ok(h.data(), 512), 0);
    }
    std::vector<unsigned char> h(512, 0);
    put32(h, 0, 5);
    EXPECT_EQ(fset_checksum_ok(h.data(), 512), 0);
    EXPECT_EQ(fset_checksum_ok(h.data(), 64), 0);
}

TEST_F(filesets, olt_and_device_checksums) {
    std::vector<unsigned char> b(24, 0);
    for (std::size_t i = 0; i < 6; ++i) put32(b, 4 * i, static_cast<std::uint32_t>(i + 1) << 28);
    // Words 3 to 5: (4 + 5 + 6) << 28.
    EXPECT_EQ(fs_olt_checksum(b.data(), 24), 0xF0000000u);
    // Word 0 and words 2 to 5: 19 << 28, wrapped.
    EXPECT_EQ(fs_dev_checksum(b.data(), 24), 0x30000000u);
    // Only whole words count: word 5 lies partly beyond 22 bytes.
    EXPECT_EQ(fs_dev_checksum(b.data(), 22), 0xD0000000u);
}

TEST_F(filesets, olt_records_step_by_their_rounded_length) {
    std::vector<unsigned char> olt(64, 0);
    put32(olt, 0, 9), put32(olt, 4, 0);    // 0 counts as 8
    put32(olt, 8, 9), put32(olt, 12, 13);  // 13 rounds to 16
    put32(olt, 24, 7), put32(olt, 28, 40);
    std::vector<std::size_t> seen;
    fs_olt_walk(olt.data(), olt.size(), [&](std::size_t at, std::uint32_t, std::uint32_t) {
        seen.push_back(at);
        return true;
    });
    EXPECT_EQ(seen, (std::vector<std::size_t>{0, 8, 24}));
}

}  // namespace
