// Sizing, building, zeroing and initialising log volumes on file-backed devices.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "host/big_endian.h"
#include "logadmin/superblock.h"
#include "logadmin/volume_init.h"
#include "tests/support/volume_test_host.h"
#include "runtime/memory.h"

namespace {

using kest::test::transfer;
using kest::test::volume_fixture;

// Exercises the volume creation steps against a file posing as a raw device, with the reported
// size, clock and write faults set through the fixture's `vh`. The full path is ks_build_sb,
// ks_build_map, ks_zero_vol, ks_init_vol, then reading the copies back. That order matters: the
// write routines work from the images the builders leave in the process-wide pointers, and zeroing
// covers the places of both image copies, so it has to come before initialising. Because those
// pointers outlive a test, tests build afresh before they rely on an image. The last two tests
// need no device and check record conversion and byte order alone.
constexpr std::uint32_t min_blocks = 83968;

// Reads through a raw pointer with no bounds check, so off + 4 must lie within v; the caller
// asserts the size of what it read first.
std::uint32_t be32_at(const std::vector<unsigned char>& v, std::size_t off) {
    return kest::load_be32(v.data() + off);
}

// An empty vector counts as a match, so a size check has to come first where a short read must not
// pass.
bool all_byte(const std::vector<unsigned char>& v, unsigned char b) {
    for (unsigned char c : v)
        if (c != b) return false;
    return true;
}

// Holds one device per test. The tests reach the images through ks_super and ks_map, not through
// members here, since the routines keep them in static buffers.
class volume_init_test : public volume_fixture {
protected:
    std::string path;
    int fd = -1;

    // The two sizes are independent: ks_get_device_size believes the slice table, not the file's
    // length. A test that only builds images can therefore use a one-block file and report 100000
    // blocks, as ks_build_sb writes nothing to the device.
    void make_volume(std::uint64_t file_blocks, std::int32_t reported_blocks) {
        path = make_file("vol01", file_blocks);
        fd = open_rw(path);
        vh.set_blocks(reported_blocks);
    }
    // Ends the capture begun by the latest CaptureStderr, so each call needs its own CaptureStderr
    // before it.
    std::string capture_end() { return ::testing::internal::GetCapturedStderr(); }
};

// ---- Device size ----

struct size_case {
    const char* what;
    // Valid slices are 0 to 7; 8 and -1 probe the two sides of the range check.
    int partition;
    std::int32_t nblk;  // of the slice the partition names (slice 0 when it names none)
    // The errno with which the matching ioctl fails; 0 lets it succeed.
    int info_errno, slices_errno;
    int result;
    // " P" marks where the device path goes, because the path is known only at run time.
    const char* message;  // expected on standard error; "" for none
};

// The limits in bytes: 83968 blocks x 512 = 42991616, exactly 41 MiB, and 1073741824 x 512 = 512
// GiB. Too small is an error with result -1, while too big only warns and caps the result, so
// 1073741825 and 0x7FFFFFFF both give 1073741824.
const size_case size_cases[] = {
    {"minimum accepted", 0, 83968, 0, 0, 83968, ""},
    {"one block short", 0, 83967, 0, 0, -1,
     "ERROR: Kestrel volume P is too small (41Mb minimum required)\n"},
    {"maximum used whole", 0, 1073741824, 0, 0, 1073741824, ""},
    {"one block over the maximum", 0, 1073741825, 0, 0, 1073741824,
     "WARNING: Kestrel volume P is too big (Using the first 512Gb)\n"},
    {"largest slice", 0, 0x7FFFFFFF, 0, 0, 1073741824, "too big"},
    {"the named slice counts", 5, 100000, 0, 0, 100000, ""},
    {"slice 8", 8, 100000, 0, 0, -1, "ERROR: Invalid partition on disk P\n"},
    {"negative slice number", -1, 100000, 0, 0, -1, "Invalid partition on disk P\n"},
    {"empty slice", 3, 0, 0, 0, -1, "Invalid partition on disk P\n"},
    {"negative slice size", 3, -5, 0, 0, -1, "Invalid partition on disk P\n"},
    {"controller query fails", 0, 100000, EIO, 0, -1,
     "ERROR: ioctl DKIOCINFO failed on device P: Input/output error\n"},
    {"slice table query fails", 0, 100000, 0, ENOTTY, -1,
     "ERROR: ioctl DKIOCGAPART failed on device P: Inappropriate ioctl for device\n"},
};

// The file is a single block, which shows that the result comes from the slice table alone.
TEST_F(volume_init_test, device_size_from_the_slice_table) {
    path = make_file("vol01", 1);
    fd = open_rw(path);
    for (const auto& c : size_cases) {
        SCOPED_TRACE(c.what);
        vh.partition = c.partition;
        // Clears what the previous case left, so that only the slices set below have a size.
        for (auto& s : vh.slices) s = kest::dk_slice{};
        // A partition outside the table puts the size in slice 0. The table then holds a usable
        // slice, and the refusal must come from the range check on the number, not from an empty
        // slice.
        vh.slices[c.partition >= 0 && c.partition < 8 ? c.partition : 0].nblk = c.nblk;
        // Another slice, larger, that must not be taken instead.
        if (c.partition != 7) vh.slices[7].nblk = 200000;
        vh.info_errno = c.info_errno;
        vh.slices_errno = c.slices_errno;

        ::testing::internal::CaptureStderr();
        EXPECT_EQ(ks_get_device_size(path.c_str(), fd), c.result);
        std::string err = capture_end();
        std::string want = c.message;
        // Replaces only the first " P". A message without the mark, such as "too big", is searched
        // for as it stands.
        if (auto at = want.find(" P"); at != std::string::npos) want.replace(at + 1, 1, path);
        if (want.empty())
            EXPECT_EQ(err, "");
        else
            EXPECT_NE(err.find(want), std::string::npos) << err;
    }
}

// ---- Building ----

TEST_F(volume_init_test, minimum_volume_is_built_initialised_and_read_back) {
    // Expected layout for 83968 blocks: the usable size is (83967 / 16) x 16 = 83952. From block
    // 16 come super block 1 (16 blocks), map 1 at 32 (16384), the log at 16416 (51136), map 2 at
    // 67552 (16384) and super block 2 at 83936 (16), which ends exactly at 83952.
    make_volume(min_blocks, min_blocks);
    vh.stat_path = path;
    // This device number has to reappear in the own record at offset 0x4C, by way of
    // ks_get_volnum.
    vh.stat_rdev = kest::host::dev_make(77, 5);
    // Blocks the layout must not touch, and old contents it must clear.
    const std::vector<unsigned char> head(16 * 512, 0xA5), tail(16 * 512, 0x3C),
        old(512, 0x77);
    write_raw(path, 0, head);
    write_raw(path, 83952ull * 512, tail);
    // Block 16 is the first one zeroed and 83951 the last; 20000 and 60000 lie in the log, which
    // no image write reaches, so only ks_zero_vol can clear them.
    for (std::uint64_t block : {16u, 20000u, 60000u, 83951u}) write_raw(path, block * 512, old);

    ASSERT_EQ(ks_build_sb("vol01", path.c_str(), "dg1", fd), 0);
    ks_build_map();
    // Must run before ks_init_vol: it zeroes blocks 16 to 83951, which include both super blocks
    // and both maps.
    ASSERT_EQ(ks_zero_vol(path.c_str(), fd), 0);
    ASSERT_EQ(ks_init_vol(path.c_str(), fd), 0);

    // Block 16 x 512 = byte 8192, and a super block copy is 16 blocks, also 8192 bytes.
    const std::vector<unsigned char> sb1 = read_raw(path, 8192, 8192);
    ASSERT_EQ(sb1.size(), 8192u);
    // The magic and version as bytes: big-endian whatever the host's order.
    const std::vector<unsigned char> magic_version = {0x5A, 0x72, 0x4C, 0x64, 0, 0, 1, 0};
    EXPECT_EQ(std::vector<unsigned char>(sb1.begin(), sb1.begin() + 8), magic_version);
    EXPECT_EQ(be32_at(sb1, 0x10), 0xFFFFFFFEu);  // marker
    EXPECT_EQ(be32_at(sb1, 0x14), 0u);           // own index
    EXPECT_STREQ(reinterpret_cast<const char*>(&sb1[0x20]), "vol01");
    EXPECT_STREQ(reinterpret_cast<const char*>(&sb1[0x60]), "dg1");

    // Start of record 0, the own record because the own index is 0. Records are 124 bytes long,
    // and the offsets below count from here.
    const std::size_t e0 = 0xA0;
    EXPECT_EQ(be32_at(sb1, e0 + 0x00), 0u);  // flags
    // The log position starts at the log's first block, so it equals the value at 0x70.
    EXPECT_EQ(be32_at(sb1, e0 + 0x08), 16416u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&sb1[e0 + 0x0C])), path);
    EXPECT_EQ(be32_at(sb1, e0 + 0x4C), kest::host::dev_make(77, 5));
    EXPECT_EQ(be32_at(sb1, e0 + 0x50), 83952u);
    EXPECT_EQ(be32_at(sb1, e0 + 0x58), 16u);
    EXPECT_EQ(be32_at(sb1, e0 + 0x5C), 83936u);
    EXPECT_EQ(be32_at(sb1, e0 + 0x60), 16u);
    EXPECT_EQ(be32_at(sb1, e0 + 0x64), 32u);
    EXPECT_EQ(be32_at(sb1, e0 + 0x68), 67552u);
    EXPECT_EQ(be32_at(sb1, e0 + 0x6C), 16384u);
    EXPECT_EQ(be32_at(sb1, e0 + 0x70), 16416u);
    EXPECT_EQ(be32_at(sb1, e0 + 0x74), 51136u);
    EXPECT_EQ(be32_at(sb1, e0 + 0x78), 10u);
    // 83952 = 0x000147F0, most significant byte first.
    const std::vector<unsigned char> size_bytes = {0x00, 0x01, 0x47, 0xF0};
    EXPECT_EQ(std::vector<unsigned char>(sb1.begin() + e0 + 0x50, sb1.begin() + e0 + 0x54),
              size_bytes);
    // Entries 1 to 3 and everything behind the records stay zero.
    EXPECT_TRUE(all_byte(std::vector<unsigned char>(sb1.begin() + e0 + 124, sb1.end()), 0));

    // ks_init_vol writes both copies from the same ks_super image, so they must match byte for
    // byte.
    EXPECT_EQ(read_raw(path, 83936ull * 512, 8192), sb1);

    const std::vector<unsigned char> map_head = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0,
                                                 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0};
    // ks_init_vol writes only the first 8192 bytes of each map copy. The rest of a copy reads as
    // zero because ks_zero_vol ran before it.
    for (std::uint64_t block : {32ull, 67552ull}) {
        SCOPED_TRACE(block);
        std::vector<unsigned char> map = read_raw(path, block * 512, ks_map_bytes);
        ASSERT_EQ(map.size(), ks_map_bytes);
        EXPECT_EQ(std::vector<unsigned char>(map.begin(), map.begin() + 16), map_head);
        EXPECT_TRUE(all_byte(std::vector<unsigned char>(map.begin() + 16, map.end()), 0));
    }

    // The 16 blocks in front of the layout and the 16 behind the usable size belong to neither
    // ks_zero_vol nor ks_init_vol, so their fill must survive.
    EXPECT_EQ(read_raw(path, 0, 16 * 512), head);
    EXPECT_EQ(read_raw(path, 83952ull * 512, 16 * 512), tail);
    for (std::uint64_t block : {20000u, 60000u, 83951u})
        EXPECT_TRUE(all_byte(read_raw(path, block * 512, 512), 0)) << block;

    // What was written reads back as a clean volume whose first copy is chosen.
    ASSERT_EQ(ks_confirm_sbs(fd, path.c_str()), 0);
    EXPECT_EQ(ks_super, ks_super1);
    EXPECT_EQ(std::memcmp(ks_super1, ks_super2, ks_sb_bytes), 0);
    ASSERT_EQ(ks_read_maps(path.c_str(), fd), 0);
    EXPECT_EQ(ks_map, ks_map1);
    // Checked in the second buffer, since the chosen ks_map points at copy 1 and would not show
    // whether copy 2 was read.
    EXPECT_EQ(kest::load_be32(ks_map2 + 8), 0xFFFFFFFEu);
}

TEST_F(volume_init_test, build_records_the_time_and_omits_a_missing_disk_group) {
    make_volume(1, 100000);
    vh.fixed_time = true;
    vh.time_sec = 1700000000;
    vh.time_usec = 123456;
    ASSERT_EQ(ks_build_sb("first", path.c_str(), nullptr, fd), 0);
    EXPECT_EQ(ks_super, ks_super1);
    EXPECT_EQ(ks_sb_get(ks_super, ks_sb_off::sec), 1700000000u);
    // The clock gives microseconds and the image keeps nanoseconds: 123456 x 1000 = 123456000.
    EXPECT_EQ(ks_sb_get(ks_super, ks_sb_off::nsec), 123456000u);
    // With a null dg the field is never stored, so it must still hold the zeros ks_build_sb put in
    // the buffer at its start.
    for (std::size_t i = 0; i < ks_text_bytes; ++i) EXPECT_EQ(ks_super[0x60 + i], 0) << i;
    // 100000 blocks: ((100000 - 1) / 16) x 16 = 99984.
    ks_volrec own;
    ASSERT_TRUE(ks_sb_own(ks_super, &own));
    EXPECT_EQ(own.vr_size, 99984u);
    // The second super block takes the last 16 usable blocks: 99984 - 16 = 99968.
    EXPECT_EQ(own.vr_sb2_blk, 99968u);
    EXPECT_TRUE(vh.writes.empty());
}

TEST_F(volume_init_test, too_small_device_is_refused_before_anything_is_written) {
    make_volume(min_blocks - 1, min_blocks - 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ks_build_sb("vol01", path.c_str(), "dg1", fd), -1);
    EXPECT_NE(capture_end().find("Kestrel volume " + path +
                                 " is too small (41Mb minimum required)\n"),
              std::string::npos);
    EXPECT_TRUE(vh.writes.empty());
    // The failed build leaves no image that a write routine would accept.
    ::testing::internal::CaptureStderr();
    // ks_build_sb clears the buffer and points ks_super at it before it asks for the size, and
    // stores the magic only after the size is accepted. A refused build thus leaves an image that
    // fails ks_sb_valid, even when an earlier build had succeeded.
    EXPECT_EQ(ks_zero_vol(path.c_str(), fd), -1);
    EXPECT_EQ(ks_init_vol(path.c_str(), fd), -1);
    EXPECT_NE(capture_end().find("No valid log volume super block image"), std::string::npos);
    EXPECT_TRUE(vh.writes.empty());
}

TEST_F(volume_init_test, names_that_do_not_fit_are_refused) {
    make_volume(1, 100000);
    // The text fields hold 64 bytes including the terminator, so 63 characters are the longest
    // that fit.
    const std::string fits(63, 'n'), too_long(64, 'n');
    struct {
        const char *name, *dg;
        int result;
    } cases[] = {{fits.c_str(), fits.c_str(), 0},
                 {too_long.c_str(), "dg1", -1},
                 {"vol01", too_long.c_str(), -1}};
    for (const auto& c : cases) {
        vh.info_calls = 0;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(ks_build_sb(c.name, path.c_str(), c.dg, fd), c.result);
        std::string err = capture_end();
        if (c.result == 0) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(ks_super + 0x20)), fits);
            // Byte 63 is the last of the field and has to remain the terminator.
            EXPECT_EQ(ks_super[0x20 + 63], 0);
        } else {
            EXPECT_NE(err.find("Name " + too_long + " is too long"), std::string::npos) << err;
            // The lengths are checked before the device is queried, so a name that is too long
            // costs no ioctl.
            EXPECT_EQ(vh.info_calls, 0);
            // ks_super can be read here because the build sets it before its first check; the
            // buffer is then all zero and has no magic.
            EXPECT_FALSE(ks_sb_valid(ks_super));
        }
    }
}

TEST_F(volume_init_test, oversized_device_is_built_on_its_first_512_gib) {
    // Nothing is zeroed here: only the four image writes reach the sparse file.
    make_volume(1, 1073741825);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(ks_build_sb("big", path.c_str(), nullptr, fd), 0);
    EXPECT_NE(capture_end().find("WARNING: Kestrel volume " + path +
                                 " is too big (Using the first 512Gb)\n"),
              std::string::npos);
    ks_volrec own;
    ASSERT_TRUE(ks_sb_own(ks_super, &own));
    // (1073741824 - 1) / 16 x 16 = 1073741808: the capped size goes through the same rounding as
    // any other.
    EXPECT_EQ(own.vr_size, 1073741808u);
    EXPECT_EQ(own.vr_sb2_blk, 1073741792u);
    EXPECT_EQ(own.vr_map2_blk, 1073725408u);
    // 32816 is everything around the log: 16 blocks before the first super block, two super blocks
    // of 16 and two maps of 16384.
    EXPECT_EQ(own.vr_log_len, 1073741808u - 32816u);

    ks_build_map();
    vh.clear_records();
    ASSERT_EQ(ks_init_vol(path.c_str(), fd), 0);
    // The order is super block 1, map 1, super block 2, map 2, so the last seek goes backwards.
    // The ll suffix keeps the products in 64 bits, as the later offsets are near 512 GiB.
    const std::vector<transfer> expected = {{16ll * 512, 8192},
                                            {32ll * 512, 8192},
                                            {1073741792ll * 512, 8192},
                                            {1073725408ll * 512, 8192}};
    ASSERT_EQ(vh.writes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(vh.writes[i].offset, expected[i].offset) << i;
        EXPECT_EQ(vh.writes[i].count, expected[i].count) << i;
    }
    EXPECT_EQ(read_raw(path, 1073741792ull * 512, 8192), read_raw(path, 8192, 8192));
    ASSERT_EQ(ks_read_sbs(path.c_str(), fd), 0);
    EXPECT_EQ(ks_super, ks_super1);
    // The full maps can be read although only their first 8192 bytes were written, because holes
    // in a sparse file read as zeros.
    ASSERT_EQ(ks_read_maps(path.c_str(), fd), 0);
    EXPECT_EQ(kest::load_be32(ks_map2), 0xFFFFFFFFu);
}

// A map built after another volume's maps were read, or after a write through
// the buffers, holds nothing of them, whichever buffer held what.
TEST_F(volume_init_test, a_fresh_map_keeps_nothing_of_the_maps_before_it) {
    // Called with 16 for map 1, whose first 16 bytes are the fresh head, and with 0 for map 2,
    // which ks_build_map leaves entirely zero.
    const auto all_zero_from = [](const unsigned char* buf, std::size_t from) {
        for (std::size_t i = from; i < ks_map_bytes; ++i)
            if (buf[i] != 0) return false;
        return true;
    };
    // Dirties the very end of buffer 2, which a clear that covered only the initialised head would
    // miss.
    std::memset(ks_map_buffer(2) + ks_map_bytes - 512, 0x5A, 512);
    ks_build_map();
    EXPECT_TRUE(all_zero_from(ks_map1, 16));
    EXPECT_TRUE(all_zero_from(ks_map2, 0));

    ks_map1[ks_map_bytes / 2] = 0x11;
    ks_map2[1] = 0x22;
    // The two writes above went through ks_map1 and ks_map2 without asking for the buffers again.
    // ks_clear_map_buffers clears only buffers handed out since the last clear, so this works
    // because ks_build_map fetches both buffers after its own clear; fetching them before it would
    // leave these bytes behind.
    ks_build_map();
    EXPECT_TRUE(all_zero_from(ks_map1, 16));
    EXPECT_TRUE(all_zero_from(ks_map2, 0));
    EXPECT_EQ(kest::load_be32(ks_map1), 0xFFFFFFFFu);
    EXPECT_EQ(kest::load_be32(ks_map1 + 8), 0xFFFFFFFEu);
}

// ---- Zeroing and writing ----

TEST_F(volume_init_test, zeroing_writes_one_mib_chunks_from_block_16_to_the_usable_size) {
    make_volume(min_blocks, min_blocks);
    ASSERT_EQ(ks_build_sb("vol01", path.c_str(), "dg1", fd), 0);
    vh.clear_records();
    ASSERT_EQ(ks_zero_vol(path.c_str(), fd), 0);

    ASSERT_EQ(vh.seeks.size(), 1u);
    EXPECT_EQ(vh.seeks[0], 8192);
    // 83952 - 16 = 83936 blocks, which is 40 full chunks of 2048 (81920) and a last one of 2016.
    ASSERT_EQ(vh.writes.size(), 41u);
    std::int64_t at = 8192;
    for (std::size_t i = 0; i < vh.writes.size(); ++i) {
        const std::size_t want = i < 40 ? 2048 * 512 : 2016 * 512;
        EXPECT_EQ(vh.writes[i].count, want) << i;
        EXPECT_EQ(vh.writes[i].offset, at) << i;
        at += static_cast<std::int64_t>(vh.writes[i].count);
    }
    EXPECT_EQ(at, 83952ll * 512);
}

TEST_F(volume_init_test, zeroing_a_usable_size_of_16_writes_nothing) {
    make_volume(min_blocks, min_blocks);
    ASSERT_EQ(ks_build_sb("vol01", path.c_str(), nullptr, fd), 0);
    // With the size patched to 16 the zeroing loop starts at its own end. An empty range is a
    // success, not an error.
    ks_vr_set(ks_sb_vol(ks_super, 0), ks_vr_off::vsize, 16);
    vh.clear_records();
    EXPECT_EQ(ks_zero_vol(path.c_str(), fd), 0);
    EXPECT_TRUE(vh.writes.empty());
}

TEST_F(volume_init_test, initialising_writes_exactly_the_four_images) {
    make_volume(min_blocks, min_blocks);
    ASSERT_EQ(ks_build_sb("vol01", path.c_str(), "dg1", fd), 0);
    ks_build_map();
    vh.clear_records();
    ASSERT_EQ(ks_init_vol(path.c_str(), fd), 0);
    const std::vector<std::int64_t> places = {16 * 512, 32 * 512, 83936ll * 512, 67552ll * 512};
    ASSERT_EQ(vh.writes.size(), 4u);
    // Each image gets its own seek, unlike zeroing, where one seek serves the whole run.
    EXPECT_EQ(vh.seeks, places);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(vh.writes[i].offset, places[i]);
        EXPECT_EQ(vh.writes[i].count, 8192u);
    }
}

struct write_fault_case {
    const char* what;
    bool zero;  // ks_zero_vol, else ks_init_vol
    // Number of the write call to hit, counted from 1; 0 means that fault is off.
    int fail_at, short_at;
    // A failing call is not recorded but a short one is, so failing the 3rd gives 2 and cutting
    // the 5th short gives 5.
    std::size_t attempts;  // write calls that reached the file
    const char* message;
};

const write_fault_case write_fault_cases[] = {
    {"zeroing write fails", true, 3, 0, 2, "Cannot write device P: Input/output error\n"},
    {"zeroing write falls short", true, 0, 5, 5, "Cannot write device P: wrote 524288 of 1048576"},
    {"image write fails", false, 2, 0, 1, "Cannot write device P: Input/output error\n"},
    {"image write falls short", false, 0, 3, 3, "Cannot write device P: wrote 4096 of 8192"},
};

TEST_F(volume_init_test, a_failed_write_ends_the_routine) {
    make_volume(min_blocks, min_blocks);
    for (const auto& c : write_fault_cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ks_build_sb("vol01", path.c_str(), "dg1", fd), 0);
        ks_build_map();
        vh.clear_records();
        // Restarts the count that the fault positions refer to, so each case counts from its own
        // first write.
        vh.write_calls = 0;
        vh.fail_write_at = c.fail_at;
        vh.short_write_at = c.short_at;
        // Taken after the builds, so the comparison below covers only the routine under test.
        // ks_zero_vol must release its 1 MiB buffer on the early return as well.
        const int used = ks_memused;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(c.zero ? ks_zero_vol(path.c_str(), fd) : ks_init_vol(path.c_str(), fd), -1);
        std::string err = capture_end();
        std::string want = c.message;
        want.replace(want.find(" P") + 1, 1, path);
        EXPECT_NE(err.find(want), std::string::npos) << err;
        EXPECT_EQ(vh.writes.size(), c.attempts);
        EXPECT_EQ(ks_memused, used);  // the zero buffer was given back
    }
}

TEST_F(volume_init_test, write_routines_refuse_images_they_cannot_trust) {
    make_volume(min_blocks, min_blocks);
    struct {
        const char* what;
        void (*spoil)();
        // False where ks_zero_vol does not look at the spoiled part: it uses only the own record's
        // size, so neither a missing map image nor a wrong super block length stops it.
        bool zero_refused;
        const char* message;
    } cases[] = {
        {"no map image", [] { ks_map = nullptr; }, false, "No log volume map image"},
        {"super block length over 16 blocks",
         [] { ks_vr_set(ks_sb_vol(ks_super, 0), ks_vr_off::sb_len, 17); }, false,
         "Invalid super block lengths"},
        {"no super block image", [] { ks_super = nullptr; }, true,
         "No valid log volume super block image"},
        {"image without magic", [] { ks_sb_set(ks_super, ks_sb_off::magic, 0); }, true,
         "No valid log volume super block image"},
        {"own index 4", [] { ks_sb_set(ks_super, ks_sb_off::volidx, 4); }, true,
         "No valid log volume super block image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Rebuilding in each case also restores the pointers and fields that the case before it
        // spoiled.
        ASSERT_EQ(ks_build_sb("vol01", path.c_str(), "dg1", fd), 0);
        ks_build_map();
        c.spoil();
        vh.clear_records();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(ks_init_vol(path.c_str(), fd), -1);
        if (c.zero_refused) {
            // Its message lands in the same capture as that of ks_init_vol, and the search below
            // is satisfied by either one.
            EXPECT_EQ(ks_zero_vol(path.c_str(), fd), -1);
        }
        std::string err = capture_end();
        EXPECT_NE(err.find("Device " + path + ": " + c.message), std::string::npos) << err;
        EXPECT_TRUE(vh.writes.empty());
    }
}

// ---- The native record ----

TEST(volrec, native_record_converts_to_and_from_the_big_endian_image) {
    ks_volrec rec{};
    rec.vr_flags = KS_VR_DIRTY;
    rec.vr_log_pos = 0x01020304;
    std::strcpy(rec.vr_path, "/dev/zr/rdsk/dg1/vol01");
    rec.vr_devno = 0xA0B0C0D0;
    rec.vr_size = 83952;
    rec.vr_sb2_blk = 83936;
    rec.vr_param = 10;
    unsigned char image[124];
    ks_volrec_store(rec, image);
    const unsigned char flags[] = {0, 0, 1, 0}, devno[] = {0xA0, 0xB0, 0xC0, 0xD0};
    EXPECT_EQ(std::memcmp(image + 0x00, flags, 4), 0);
    EXPECT_EQ(std::memcmp(image + 0x4C, devno, 4), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(image + 0x0C), "/dev/zr/rdsk/dg1/vol01");

    ks_volrec back;
    ks_volrec_load(image, &back);
    // Compares whole structures, so the load has to set every byte, including the path's tail
    // after the terminator; back starts uninitialised while rec was zeroed.
    EXPECT_EQ(std::memcmp(&back, &rec, sizeof rec), 0);

    // A path field without a terminator comes back terminated.
    std::memset(image + 0x0C, 'x', 64);
    ks_volrec_load(image, &back);
    // The field is 64 bytes of 'x', and the load gives up the last one for the terminator, leaving
    // 63.
    EXPECT_EQ(std::strlen(back.vr_path), 63u);
}

TEST(big_endian, words_are_stored_most_significant_byte_first) {
    unsigned char b[8];
    kest::store_be32(b, 0x5A724C64);
    // Comparing bytes rather than a loaded word makes the check independent of the host's byte
    // order; loading back alone would also pass if store and load shared the same wrong order.
    EXPECT_EQ(std::memcmp(b, "ZrLd", 4), 0);
    EXPECT_EQ(kest::load_be32(b), 0x5A724C64u);
    kest::store_be16(b, 0x0102);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 2);
    EXPECT_EQ(kest::load_be16(b), 0x0102);
    kest::store_be64(b, 0x0102030405060708ull);
    const unsigned char want[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(std::memcmp(b, want, 8), 0);
    EXPECT_EQ(kest::load_be64(b), 0x0102030405060708ull);
}

}  // namespace
