// The super block check per version, and the geometry checks.
#include "fslib/super_block.h"

#include <gtest/gtest.h>

#include <string>

#include "fslib/fs_handle.h"
#include "tests/support/fslib_fixture.h"

namespace {

using kest::test::put32;

class super_block : public kest::test::fslib_fixture {};

constexpr const char* ok = "";
// The expected texts carry no prefix, so the table test matches them only while zr_msg_prefix is
// empty.
constexpr const char* bad_magic = "not a valid zrfs file system\n";
constexpr const char* bad_version = "unrecognized zrfs version number\n";
constexpr const char* bad_sum = "invalid zrfs super-block checksum\n";

struct check_case {
    const char* what;
    std::uint32_t magic;
    std::uint32_t version;
    // Since 0 means no damage, the magic word at offset 0 cannot be broken through this field.
    std::size_t broken;  // a word whose checksum is made wrong, or 0
    std::uint32_t checks;
    const char* want;
};

TEST_F(super_block, checks_magic_version_and_the_checksums_each_version_has) {
    // Offset 0x24 lies in the first sum, 0x170 in the second, and 0x190 and 0x198 are the first
    // and last words of the third. The same damage is paired with versions on both sides of each
    // limit, so a sum that a version lacks must be ignored.
    const check_case cases[] = {
        {"file system", FS_MAGIC, 2, 0, FSO_MAGIC | FSO_VERSION | FSO_FULL, ok},
        {"snapshot device", FS_SNAPMAGIC, 2, 0, FSO_FULL, ok},
        {"no checks", 0x12345678, 9, 0xBC, 0, ok},
        {"magic, 0x1", 0x12345678, 2, 0, FSO_MAGIC, bad_magic},
        {"magic, 0x2", 0x12345678, 2, 0, FSO_VERSION, bad_magic},
        {"magic, 0x4", 0x12345678, 2, 0, FSO_FULL, bad_magic},
        {"version 6, 0x1", FS_MAGIC, 6, 0, FSO_MAGIC, ok},
        {"version 6, 0x2", FS_MAGIC, 6, 0, FSO_VERSION, bad_version},
        {"version 6, 0x4", FS_MAGIC, 6, 0, FSO_FULL, bad_version},
        {"version 0", FS_MAGIC, 0, 0, FSO_VERSION, bad_version},
        {"first sum, 0x2", FS_MAGIC, 1, 0x24, FSO_VERSION, ok},
        {"first sum", FS_MAGIC, 1, 0x24, FSO_FULL, bad_sum},
        {"v1 second", FS_MAGIC, 1, 0x170, FSO_FULL, ok},
        {"v2 second", FS_MAGIC, 2, 0x170, FSO_FULL, bad_sum},
        {"v2 third", FS_MAGIC, 2, 0x190, FSO_FULL, ok},
        {"v3 third", FS_MAGIC, 3, 0x190, FSO_FULL, bad_sum},
        {"v5 third", FS_MAGIC, 5, 0x198, FSO_FULL, bad_sum},
    };
    for (const check_case& c : cases) {
        // The magic is part of the first sum, so it is written before sealing; the damage comes
        // after, so that the stored sum no longer matches.
        auto sb = kest::test::super_block(c.version, 8192);
        put32(sb, 0x00, c.magic);
        kest::test::seal_super_block(sb.data());
        // Adding 1 shifts a 32-bit sum by exactly 1, even when the word wraps, so the mismatch is
        // certain.
        if (c.broken != 0) put32(sb, c.broken, kest::load_be32(sb.data() + c.broken) + 1);
        // Only the first bytes are ever looked at.
        sb.resize(fs_sb_keep);
        const char* text = fs_cksblock(sb.data(), c.checks);
        // std::string must not be built from a null pointer, so a passing result is turned into an
        // empty string first.
        EXPECT_EQ(text != nullptr ? std::string(text) : std::string(), c.want) << c.what;
    }
}

TEST_F(super_block, a_failed_check_is_reported_with_the_prefix) {
    // Version 7 is above fsb_max_version, which is 5, so the version test fails.
    auto sb = kest::test::super_block(7, 8192);
    const char* saved = zr_msg_prefix;
    zr_msg_prefix = "dev0: ";
    ::testing::internal::CaptureStderr();
    const char* text = fs_cksblock(sb.data(), FSO_VERSION);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The prefix is a global, so it is restored before the assertions; a failing ASSERT_NE returns
    // at once and would leave it set for later tests.
    zr_msg_prefix = saved;
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "dev0: unrecognized zrfs version number\n");
    EXPECT_EQ(err, "UX:zrfs zrfsdump: ERROR: dev0: unrecognized zrfs version number\n");
}

TEST_F(super_block, geometry_holds_only_for_powers_of_two_with_matching_shift_and_masks) {
    struct geometry {
        std::uint32_t size, shift, offmask, mask;
        bool ok;
    };
    // The rows for 131072 and 256 are consistent in themselves and fail only on the shift range.
    // The 1024 rows each get one value wrong; shift 42 equals 10 modulo 32, so it would look right
    // on a machine that reduces shift counts.
    const geometry cases[] = {
        {512, 9, 511, ~511u, true},
        {65536, 16, 65535, ~65535u, true},
        {131072, 17, 131071, ~131071u, false},
        {256, 8, 255, ~255u, false},
        {0, 0, 0, 0, false},
        {1024, 9, 1023, ~1023u, false},
        {1024, 10, 511, ~1023u, false},
        {1024, 10, 1023, ~511u, false},
        {1024, 42, 1023, ~1023u, false},
    };
    for (const geometry& g : cases) {
        auto sb = kest::test::super_block(2, 1024);
        put32(sb, 0x20, g.size);
        put32(sb, 0xA8, g.shift);
        put32(sb, 0xB4, g.offmask);
        put32(sb, 0xB0, g.mask);
        EXPECT_EQ(fsb_geometry_ok(sb.data()), g.ok) << g.size << " " << g.shift;
    }
}

TEST_F(super_block, inodes_must_fit_their_blocks) {
    struct inodes {
        std::uint32_t per_block, size;
        bool ok;
    };
    // With 1024-byte blocks, 4 x 256 fills a block exactly and 5 x 204 leaves 4 bytes over, while
    // 5 x 256 needs 1280. Size 183 is one below the minimum, and 0x40000000 x 4 would wrap to 0 in
    // 32 bits.
    const inodes cases[] = {
        {4, 256, true},  {5, 204, true},  {0, 256, false},
        {5, 256, false}, {8, 183, false}, {0x40000000, 4, false},
    };
    for (const inodes& c : cases) {
        auto sb = kest::test::super_block(2, 1024);
        put32(sb, 0x94, c.per_block);
        put32(sb, 0x184, c.size);
        EXPECT_EQ(fsb_inode_geometry_ok(sb.data()), c.ok) << c.per_block << " x " << c.size;
    }
}

}  // namespace
