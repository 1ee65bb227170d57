// What an input of the file-system fuzz targets chooses, and the size and
// checksums of the device made of it: the seeds rely on these to reach their
// roads.
#include "tests/fuzz/fs_image_input.h"

#include <gtest/gtest.h>

#include <vector>

#include "fslib/fileset_location.h"
#include "fslib/filesets.h"
#include "fslib/super_block.h"
#include "host/big_endian.h"
#include "zrfsmake/zrfs_image.h"

namespace {

using kest::fuzz::device_kind;
using kest::fuzz::image_choices;

// The tests here share this version 4 image: 48 blocks, one fileset, one file of three bytes. The
// size test counts on it holding 48 * 1024 = 49152 bytes, so a change of nblocks must reach that
// test's cases too.
kest::zrfsmake::zrfs_image small_image() {
    kest::zrfsmake::image_desc d;
    d.version = 4;
    d.nblocks = 48;
    d.filesets = {{.index = 999, .name = "ROOT", .files = {{.ino = 2, .data = {1, 2, 3}}}}};
    return kest::zrfsmake::zrfs_image(d);
}

// The offset's eight bytes all differ, so a swapped byte order would show. The buffer size is a
// multiple of 512 because a single byte stores it: 7 * 512 is kept as 7. The six letters of the
// name fit its twelve bytes and come back uncut.
TEST(fs_image_input, the_choices_written_for_a_seed_are_the_choices_read) {
    image_choices c;
    c.kind = device_kind::block;
    c.own_bytes_only = c.hand_back_data = c.write = c.reseal = true;
    c.snapshot_faults = 0x1234;
    c.maxbufsz = 7 * 512;
    c.overlay_fileset = 1000;
    c.overlay_ino = 77;
    c.offset = 0x0123456789ABCDEF;
    c.name = "SECOND";
    unsigned char bytes[kest::fuzz::image_choice_bytes];
    kest::fuzz::store_image_choices(c, bytes);
    const image_choices back = kest::fuzz::image_choices_of(bytes, sizeof bytes);
    EXPECT_EQ(back.kind, c.kind);
    EXPECT_TRUE(back.own_bytes_only && back.hand_back_data && back.write && back.reseal);
    EXPECT_EQ(back.snapshot_faults, c.snapshot_faults);
    EXPECT_EQ(back.maxbufsz, c.maxbufsz);
    EXPECT_EQ(back.overlay_fileset, c.overlay_fileset);
    EXPECT_EQ(back.overlay_ino, c.overlay_ino);
    EXPECT_EQ(back.offset, c.offset);
    EXPECT_EQ(back.name, c.name);

    // Zeros, and an input too short to hold them all, choose the plain walk.
    const unsigned char two[2] = {0, 0};
    const image_choices plain = kest::fuzz::image_choices_of(two, sizeof two);
    EXPECT_EQ(plain.kind, device_kind::regular);
    EXPECT_FALSE(plain.own_bytes_only || plain.hand_back_data || plain.write || plain.reseal);
    EXPECT_EQ(plain.overlay_fileset, 999u);
    EXPECT_EQ(plain.name, "");
}

TEST(fs_image_input, a_device_answers_for_what_its_super_block_claims_within_a_bound) {
    kest::zrfsmake::zrfs_image img = small_image();
    struct {
        std::uint32_t nblocks, blksize;
        std::uint64_t size;
    } const cases[] = {
        {48, 1024, 48 * 1024},                                   // what the image holds
        {2, 1024, 48 * 1024},                                    // less than the bytes
        {std::uint32_t{1} << 30, 1024, std::uint64_t{1} << 40},  // a TiB
        {0xFFFFFFFF, 0xFFFFFFFF, kest::fuzz::max_claimed_size},
    };
    // Setting the two words changes the claim but not the 49152 bytes behind it. A claim of 2 *
    // 1024 = 2048 is below them and gives way to the bytes; 0xFFFFFFFF * 0xFFFFFFFF still fits 64
    // bits and is cut to 2^44.
    for (const auto& c : cases) {
        img.set_super_word(0x024, c.nblocks);
        img.set_super_word(0x020, c.blksize);
        const std::vector<unsigned char> bytes = img.bytes();
        EXPECT_EQ(kest::fuzz::claimed_size(bytes.data(), bytes.size()), c.size) << c.nblocks;
    }
    // A hundred bytes end long before byte 8192, so there is no super block to ask and the bytes
    // themselves are the size.
    const unsigned char few[100] = {};
    EXPECT_EQ(kest::fuzz::claimed_size(few, sizeof few), 100u);
}

TEST(fs_image_input, resealing_makes_every_checksum_hold_again_after_a_change) {
    kest::zrfsmake::zrfs_image img = small_image();
    const kest::zrfsmake::image_layout& l = img.layout();
    img.set_super_word(0x024, 1u << 20);          // the super block's
    img.put32(l.olt_records.back() + 8, 0x4455);  // the OLT's
    const std::uint64_t header = l.filesets.back().header_offset;
    img.put32(header + fsh_off::ninodes, 1000);  // a header's
    std::vector<unsigned char> bytes = img.bytes();
    // Both pointers are used again after the reseal, which therefore has to work in place: if it
    // made the vector reallocate, they would dangle.
    const unsigned char* sb = bytes.data() + zrfs_sb_offset;
    const unsigned char* olt = bytes.data() + std::uint64_t{l.olt_block} * l.blksize;
    const std::uint32_t olt_len = l.olt_len * l.blksize;
    // The three checksums must be broken here, or their holding after the reseal would prove
    // nothing.
    ASSERT_FALSE(kest::fuzz::super_block_passes(sb, FSO_FULL));
    ASSERT_NE(kest::load_be32(olt + 8), fs_olt_checksum(olt, olt_len));
    ASSERT_EQ(fset_checksum_ok(bytes.data() + header, l.blksize), 0);

    kest::fuzz::reseal_checksums(bytes);
    EXPECT_TRUE(kest::fuzz::super_block_passes(sb, FSO_FULL));
    // The library's own check has to agree with the one computed without it; null means that it
    // found no fault.
    EXPECT_EQ(fs_cksblock(sb, FSO_FULL), nullptr);
    EXPECT_EQ(kest::load_be32(olt + 8), fs_olt_checksum(olt, olt_len));
    EXPECT_EQ(fset_checksum_ok(bytes.data() + header, l.blksize), 1);
    // The changed count must survive: the reseal fits the checksum to the field and does not put
    // the old field back.
    EXPECT_EQ(kest::load_be32(bytes.data() + header + fsh_off::ninodes), 1000u);
}

}  // namespace
