// Reading, choosing and checking super block copies, and reading the maps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/big_endian.h"
#include "logadmin/superblock.h"
#include "tests/support/volume_test_host.h"

namespace {

using kest::test::volume_fixture;

// What a test puts into one super block copy.
struct sb_spec {
    // The defaults describe a valid, clean copy whose own record is entry 0, so a test sets only
    // the fields it is about.
    std::uint32_t magic = KS_SB_MAGIC;
    std::uint32_t version = KS_SB_VERSION;
    std::uint32_t sec = 1000;
    std::uint32_t nsec = 5000;
    std::uint32_t volidx = 0;
    std::uint32_t flags = 0;  // of the own record
    // These blocks keep the 16-block areas apart: copy 1 at 16 to 31, map 1 at 32 to 47, map 2 at
    // 64 to 79, copy 2 at 100 to 115, all within the 200-block file of the fixture.
    std::uint32_t sb2_blk = 100;
    std::uint32_t map1_blk = 32;
    std::uint32_t map2_blk = 64;
    std::uint32_t map_len = 16;
    const char* name = "vol01";
};

// Builds a whole image with its words stored big-endian. Bytes not set here stay zero, which lets
// tests compare a buffer with a rebuilt image over its full length.
std::vector<unsigned char> make_sb(const sb_spec& s) {
    std::vector<unsigned char> sb(ks_sb_bytes, 0);
    unsigned char* p = sb.data();
    kest::store_be32(p + 0x00, s.magic);
    kest::store_be32(p + 0x04, s.version);
    kest::store_be32(p + 0x08, s.sec);
    kest::store_be32(p + 0x0C, s.nsec);
    kest::store_be32(p + 0x14, s.volidx);
    // Copied without its terminator; the zero fill supplies it, and tests read the name back as a
    // C string.
    std::memcpy(p + 0x20, s.name, std::strlen(s.name));
    // The own record, when the index names one; entry 0 otherwise, so that a
    // bad index cannot be mistaken for a missing record.
    unsigned char* rec = p + 0xA0 + 124 * (s.volidx < 4 ? s.volidx : 0);
    // Records are 124 bytes apart, so index 2 puts the flags at 0xA0 + 248 = 0x198.
    kest::store_be32(rec + 0x00, s.flags);
    kest::store_be32(rec + 0x58, 16);
    kest::store_be32(rec + 0x5C, s.sb2_blk);
    kest::store_be32(rec + 0x60, 16);
    kest::store_be32(rec + 0x64, s.map1_blk);
    kest::store_be32(rec + 0x68, s.map2_blk);
    kest::store_be32(rec + 0x6C, s.map_len);
    return sb;
}

std::vector<unsigned char> zeros(std::size_t n) { return std::vector<unsigned char>(n, 0); }

bool all_zero(const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// Gives each test a 200-block volume file. Tests write images straight to the file by path and let
// the routines read them back through fd.
class superblock_test : public volume_fixture {
protected:
    std::string path;
    int fd = -1;

    void SetUp() override {
        volume_fixture::SetUp();
        path = make_file("vol", 200);
        fd = open_rw(path);
    }
    // The block is widened before the multiplication: block 8388608 times 512 is 2^32, which would
    // wrap to 0 in 32 bits.
    void put(std::uint32_t block, const std::vector<unsigned char>& bytes) {
        write_raw(path, std::uint64_t{block} * 512, bytes);
    }
    // Copy 1 has a fixed place, block 16. Copy 2 goes where the record of copy 1 points, so the
    // sb2_blk of two has no say in it.
    void put_pair(const sb_spec& one, const sb_spec& two) {
        put(16, make_sb(one));
        put(one.sb2_blk, make_sb(two));
    }
};

// ---- Choosing between the copies ----

struct choice_case {
    const char* what;
    sb_spec one, two;
    int chosen;        // 1 or 2
    // Separates the two ways copy 2 can lose: on time its image stays in the buffer, as invalid it
    // is zeroed.
    bool two_dropped;  // copy 2 buffer zeroed
};

sb_spec with_time(std::uint32_t sec, std::uint32_t nsec) {
    sb_spec s;
    s.sec = sec;
    s.nsec = nsec;
    return s;
}
// At 2000 seconds this copy would win on time against the copies at 1000 it is paired with, so
// when it loses, the change made to it is the reason.
sb_spec two_newer(void (*change)(sb_spec&)) {
    sb_spec s = with_time(2000, 0);
    change(s);
    return s;
}

// The times probe both steps of the comparison. 1001/0 beats 1000/5000 because seconds decide
// first, and 0x80000000 beats 0x7FFFFFFF only if the words are unsigned. Index 3 is the last valid
// one and 4 the first invalid.
const choice_case choice_cases[] = {
    {"equal times keep copy 1", with_time(1000, 5000), with_time(1000, 5000), 1, false},
    {"copy 2 later by one nanosecond", with_time(1000, 5000), with_time(1000, 5001), 2, false},
    {"copy 2 later second, smaller fraction", with_time(1000, 5000), with_time(1001, 0), 2, false},
    {"copy 1 later by one nanosecond", with_time(1000, 5001), with_time(1000, 5000), 1, false},
    {"seconds compare unsigned", with_time(0x7FFFFFFF, 0), with_time(0x80000000, 0), 2, false},
    {"copy 2 own index 3 is valid", with_time(1000, 0),
     two_newer([](sb_spec& s) { s.volidx = 3; }), 2, false},
    {"copy 2 wrong version loses", with_time(1000, 0),
     two_newer([](sb_spec& s) { s.version = 0x101; }), 1, true},
    {"copy 2 own index 4 loses", with_time(1000, 0),
     two_newer([](sb_spec& s) { s.volidx = 4; }), 1, true},
    {"copy 2 wrong magic loses", with_time(1000, 0),
     two_newer([](sb_spec& s) { s.magic = 0x645A724C; }), 1, true},
};

// Every case rewrites both copies in the same file and reads them into the same static buffers, so
// the cases do not build on each other.
TEST_F(superblock_test, chooses_the_newer_valid_copy) {
    for (const auto& c : choice_cases) {
        SCOPED_TRACE(c.what);
        put_pair(c.one, c.two);
        ASSERT_EQ(ks_read_sbs(path.c_str(), fd), 0);
        EXPECT_EQ(ks_super1, ks_sb_buffer(1));
        EXPECT_EQ(ks_super2, ks_sb_buffer(2));
        EXPECT_EQ(ks_super, c.chosen == 1 ? ks_super1 : ks_super2);
        // Copy 1 must stay intact in its buffer even when copy 2 is chosen.
        EXPECT_EQ(std::memcmp(ks_super1, make_sb(c.one).data(), ks_sb_bytes), 0);
        if (c.two_dropped)
            EXPECT_TRUE(all_zero(ks_super2, ks_sb_bytes));
        else
            EXPECT_EQ(std::memcmp(ks_super2, make_sb(c.two).data(), ks_sb_bytes), 0);
    }
}

// Copy 1 describes itself in entry 2, which sends the second read to block 150. The decoy is newer
// than both real copies, so reading it would also make copy 2 win; only the name "second" shows
// that the right block was read.
TEST_F(superblock_test, copy_2_is_read_where_copy_1_own_record_says) {
    sb_spec one;
    one.volidx = 2;
    one.sb2_blk = 150;
    sb_spec two = with_time(3000, 0);
    two.name = "second";
    put_pair(one, two);
    // A newer decoy where entry 0 of copy 1 would point if the own index were ignored.
    put(100, make_sb(with_time(9000, 0)));

    ASSERT_EQ(ks_read_sbs(path.c_str(), fd), 0);
    EXPECT_EQ(ks_super, ks_super2);
    EXPECT_STREQ(reinterpret_cast<const char*>(ks_super + 0x20), "second");
}

struct invalid_case {
    const char* what;
    void (*change)(sb_spec&);
};
// Each change breaks one condition of an otherwise valid copy. The index of all ones would pass a
// signed "less than 4" check as -1.
const invalid_case invalid_cases[] = {
    {"wrong magic", [](sb_spec& s) { s.magic = 0; }},
    {"version 257", [](sb_spec& s) { s.version = 257; }},
    {"own index 4", [](sb_spec& s) { s.volidx = 4; }},
    {"own index all ones", [](sb_spec& s) { s.volidx = 0xFFFFFFFF; }},
};

TEST_F(superblock_test, invalid_copy_1_is_refused_and_both_buffers_cleared) {
    for (const auto& c : invalid_cases) {
        SCOPED_TRACE(c.what);
        // A good pair first, so that both buffers hold something to clear.
        put_pair(with_time(1000, 0), with_time(1000, 0));
        ASSERT_EQ(ks_read_sbs(path.c_str(), fd), 0);
        ASSERT_FALSE(all_zero(ks_super2, ks_sb_bytes));

        sb_spec bad;
        c.change(bad);
        // Only copy 1 is replaced; the good copy 2 is still in the file. A zeroed second buffer
        // therefore shows that it was cleared, not loaded again.
        put(16, make_sb(bad));
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(ks_read_sbs(path.c_str(), fd), -1);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Device " + path + ": Invalid super block 1\n"), std::string::npos)
            << err;
        EXPECT_TRUE(all_zero(ks_sb_buffer(1), ks_sb_bytes));
        EXPECT_TRUE(all_zero(ks_sb_buffer(2), ks_sb_bytes));
    }
}

// Read 1 fetches copy 1 and read 2 copy 2, so the failure comes after copy 1 has passed its check.
// Copy 2 is the newer one in the file, yet ks_super stays on copy 1: it is set there before the
// reads and moves only after both succeed.
TEST_F(superblock_test, failed_read_of_copy_2_keeps_copy_1) {
    put_pair(with_time(1000, 0), with_time(2000, 0));
    vh.fail_read_at = 2;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ks_read_sbs(path.c_str(), fd), -1);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Cannot read device " + path + ": Input/output error"), std::string::npos)
        << err;
    EXPECT_EQ(std::memcmp(ks_super1, make_sb(with_time(1000, 0)).data(), ks_sb_bytes), 0);
    EXPECT_EQ(ks_super, ks_super1);
}

TEST_F(superblock_test, short_read_leaves_no_stale_bytes) {
    std::vector<unsigned char> full = make_sb(with_time(1000, 0));
    // Byte 6000 lies past the four records, which end at 0xA0 + 4 * 124 = 656, so the mark does
    // not affect validity. It leaves a known byte in both buffers for the next read to clear.
    full[6000] = 0x22;
    put(16, full);
    put(100, full);
    ASSERT_EQ(ks_read_sbs(path.c_str(), fd), 0);
    ASSERT_EQ(ks_super1[6000], 0x22);

    // A device that ends half way through copy 1, whose copy 2 lies past its end.
    const std::string cut = make_file("cut", 16 + 8);
    std::vector<unsigned char> head = make_sb(with_time(1000, 0));
    head.resize(4096);
    write_raw(cut, 16 * 512, head);
    // The file ends at block 24, byte 12288, and copy 1 starts at 8192, so 4096 bytes arrive. They
    // hold the header and records, which keeps copy 1 valid. The read at block 100 yields nothing,
    // so copy 2 is all zero and cannot win.
    ASSERT_EQ(ks_read_sbs(cut.c_str(), open_rw(cut)), 0);
    EXPECT_EQ(ks_super1[6000], 0);
    EXPECT_TRUE(all_zero(ks_super1 + 4096, ks_sb_bytes - 4096));
    EXPECT_TRUE(all_zero(ks_super2, ks_sb_bytes));
    EXPECT_EQ(ks_super, ks_super1);
}

// ---- The dirty check before an attach ----

struct dirty_case {
    const char* what;
    sb_spec one, two;
    int result;
};

// Works on its own copy of s. make_sb stores the flags in the entry that volidx names, so the
// dirty bit moves along with idx.
sb_spec dirty(sb_spec s, std::uint32_t idx = 0) {
    s.volidx = idx;
    s.flags = KS_VR_DIRTY;
    return s;
}

// Only the chosen copy counts. A dirty copy 2 that is one nanosecond newer causes a refusal, while
// a dirty copy 1 is harmless once a clean copy 2 at 1001 seconds replaces it.
const dirty_case dirty_cases[] = {
    {"both clean", with_time(1000, 0), with_time(1000, 0), 0},
    {"newer copy 2 dirty", with_time(1000, 0), dirty(with_time(1000, 1)), -1},
    {"dirty copy 1 replaced by newer clean copy 2", dirty(with_time(1000, 0)),
     with_time(1001, 0), 0},
    {"dirty copy 1 chosen on equal times", dirty(with_time(1000, 0)), with_time(1000, 0), -1},
    {"dirty own record at index 2", dirty(with_time(1000, 0), 2), with_time(900, 0), -1},
    {"other flag bits are not dirt",
     [] {
         sb_spec s = with_time(1000, 0);
         // Sets every bit except the dirty one, so a check for any nonzero flags would wrongly
         // refuse this volume.
         s.flags = ~KS_VR_DIRTY;
         return s;
     }(),
     with_time(1000, 0), 0},
};

TEST_F(superblock_test, confirm_refuses_a_dirty_chosen_copy) {
    for (const auto& c : dirty_cases) {
        SCOPED_TRACE(c.what);
        put_pair(c.one, c.two);
        ::testing::internal::CaptureStderr();
        // The check reads both copies itself, so no ks_read_sbs call is needed before it.
        EXPECT_EQ(ks_confirm_sbs(fd, path.c_str()), c.result);
        std::string err = ::testing::internal::GetCapturedStderr();
        if (c.result == 0)
            EXPECT_EQ(err, "");
        else
            EXPECT_NE(err.find("Volume " + path + " is DIRTY -- Cannot attach\n"),
                      std::string::npos)
                << err;
    }
}

TEST_F(superblock_test, dirty_bit_is_read_from_the_own_record_only) {
    sb_spec one = with_time(1000, 0);
    one.volidx = 1;
    put_pair(one, with_time(1000, 0));
    // Entry 0 is dirty, but the copy describes itself in entry 1.
    std::vector<unsigned char> sb = make_sb(one);
    // Entry 0 starts at 0xA0 with its flags word. The own record, entry 1, starts at 0xA0 + 124 =
    // 0x11C and stays clean. Equal times keep copy 1 chosen, so this edited image is the one
    // judged.
    kest::store_be32(sb.data() + 0xA0, KS_VR_DIRTY);
    put(16, sb);
    EXPECT_EQ(ks_confirm_sbs(fd, path.c_str()), 0);
}

// A failed read must end the check before any flag is looked at, so the message about copy 1
// appears and the dirty one does not.
TEST_F(superblock_test, confirm_passes_on_the_read_failure) {
    put(16, make_sb([] {
            sb_spec s;
            s.version = 1;
            return s;
        }()));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ks_confirm_sbs(fd, path.c_str()), -1);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Invalid super block 1"), std::string::npos) << err;
    EXPECT_EQ(err.find("DIRTY"), std::string::npos) << err;
}

// ---- Maps ----

std::vector<unsigned char> map_with(std::uint32_t first_word, std::size_t bytes) {
    // The filler is nonzero so that bytes read from the file differ from cleared ones; the first
    // word tells one map from another.
    std::vector<unsigned char> m(bytes, 0x11);
    kest::store_be32(m.data(), first_word);
    return m;
}

// Both maps are read whichever copy is chosen; only ks_map follows ks_super. One nanosecond more
// in copy 2 is enough to move it to the second map.
TEST_F(superblock_test, maps_follow_the_chosen_copy) {
    struct {
        const char* what;
        std::uint32_t two_nsec;
        int chosen;
    } cases[] = {{"identical copies", 0, 1}, {"newer copy 2", 1, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put_pair(with_time(1000, 0), with_time(1000, c.two_nsec));
        put(32, map_with(0xAAAA0001, 16 * 512));
        put(64, map_with(0xBBBB0002, 16 * 512));
        ASSERT_EQ(ks_read_sbs(path.c_str(), fd), 0);
        ASSERT_EQ(ks_read_maps(path.c_str(), fd), 0);
        EXPECT_EQ(ks_map1, ks_map_buffer(1));
        EXPECT_EQ(ks_map2, ks_map_buffer(2));
        EXPECT_EQ(ks_map, c.chosen == 1 ? ks_map1 : ks_map2);
        EXPECT_EQ(kest::load_be32(ks_map1), 0xAAAA0001u);
        EXPECT_EQ(kest::load_be32(ks_map2), 0xBBBB0002u);
        // The last byte of the 16 recorded blocks, offset 8191, must have arrived too.
        EXPECT_EQ(ks_map1[16 * 512 - 1], 0x11);
        // Past the recorded length nothing is left from an earlier volume.
        EXPECT_TRUE(all_zero(ks_map1 + 16 * 512, ks_map_bytes - 16 * 512));
    }
}

TEST_F(superblock_test, map_reads_take_the_recorded_length) {
    sb_spec one = with_time(1000, 0);
    // The largest length accepted: 16384 blocks of 512 bytes fill the map buffer exactly. Map 1
    // then covers blocks 32 to 16415, so map 2 and copy 2 are moved clear of it.
    one.map_len = 16384;
    one.map2_blk = 20000;
    one.sb2_blk = 40000;
    put_pair(one, one);
    vh.clear_records();
    ASSERT_EQ(ks_read_sbs(path.c_str(), fd), 0);
    ASSERT_EQ(ks_read_maps(path.c_str(), fd), 0);
    // The order is copy 1, copy 2, map 1, map 2, which puts the map reads at indexes 2 and 3.
    ASSERT_EQ(vh.reads.size(), 4u);
    EXPECT_EQ(vh.reads[2].offset, 32 * 512);
    EXPECT_EQ(vh.reads[2].count, ks_map_bytes);
    EXPECT_EQ(vh.reads[3].offset, 20000 * 512);
    EXPECT_EQ(vh.reads[3].count, ks_map_bytes);
}

TEST_F(superblock_test, map_longer_than_the_buffer_is_refused_unread) {
    sb_spec one = with_time(1000, 0);
    // One block more than the buffer holds.
    one.map_len = 16385;
    put_pair(one, one);
    ASSERT_EQ(ks_read_sbs(path.c_str(), fd), 0);
    // Forgets the super block reads, so an empty record afterwards proves that the length was
    // refused before either map was read.
    vh.clear_records();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ks_read_maps(path.c_str(), fd), -1);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Device " + path + ": Invalid super block lengths\n"), std::string::npos)
        << err;
    EXPECT_TRUE(vh.reads.empty());
}

// After the failed read ks_super is not null: it points at the zeroed first buffer. The map
// routine therefore has to check the image itself, not just the pointer.
TEST_F(superblock_test, maps_need_a_valid_super_block) {
    put(16, zeros(ks_sb_bytes));
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(ks_read_sbs(path.c_str(), fd), -1);
    vh.clear_records();
    EXPECT_EQ(ks_read_maps(path.c_str(), fd), -1);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("No valid log volume super block image"), std::string::npos) << err;
    EXPECT_TRUE(vh.reads.empty());
}

// ---- Offsets beyond 4 GiB ----

TEST_F(superblock_test, copies_and_maps_beyond_4_gib_are_read_at_64_bit_offsets) {
    constexpr std::uint32_t four_gib_blocks = 8388608;  // 2^32 / 512
    // The extra 50000 blocks leave room for copy 2, which starts 40000 blocks above the 4 GiB
    // mark.
    const std::string big = make_file("big", four_gib_blocks + 50000);
    const int big_fd = open_rw(big);

    sb_spec one = with_time(1000, 0);
    // The byte offset is 8428608 * 512 = 4315447296. Cut to 32 bits it becomes 20480000, which is
    // block 40000, where the decoy is written.
    one.sb2_blk = four_gib_blocks + 40000;
    one.map2_blk = four_gib_blocks + 20000;
    sb_spec two = with_time(2000, 0);
    two.sb2_blk = one.sb2_blk;
    // Map positions come from the chosen copy, here copy 2, so it must record the high block as
    // well.
    two.map2_blk = one.map2_blk;
    two.name = "high";
    write_raw(big, 16 * 512, make_sb(one));
    write_raw(big, std::uint64_t{one.sb2_blk} * 512, make_sb(two));
    write_raw(big, std::uint64_t{one.map2_blk} * 512, map_with(0x12345678, 512));
    // Decoys where an offset reduced modulo 2^32 would land.
    sb_spec decoy = two;
    // The decoy is valid and newer than copy 1, so a wrapped offset would still read without error
    // and choose copy 2. The name is what gives it away.
    decoy.sec = 3000;
    decoy.name = "low";
    write_raw(big, 40000ull * 512, make_sb(decoy));
    write_raw(big, 20000ull * 512, map_with(0xDEC0DEC0, 512));

    vh.clear_records();
    ASSERT_EQ(ks_read_sbs(big.c_str(), big_fd), 0);
    ASSERT_EQ(ks_read_maps(big.c_str(), big_fd), 0);
    EXPECT_EQ(ks_super, ks_super2);
    EXPECT_STREQ(reinterpret_cast<const char*>(ks_super2 + 0x20), "high");
    EXPECT_EQ(ks_map, ks_map2);
    EXPECT_EQ(kest::load_be32(ks_map2), 0x12345678u);
    // Seeks in call order: copy 1 at 16 * 512 = 8192, copy 2, map 1, map 2. The ll suffix keeps
    // the products in 64 bits.
    const std::vector<std::int64_t> expected = {8192, (four_gib_blocks + 40000ll) * 512,
                                                32 * 512, (four_gib_blocks + 20000ll) * 512};
    EXPECT_EQ(vh.seeks, expected);
}

}  // namespace
