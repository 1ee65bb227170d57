// Positioning and device I/O through a handle on an image file.
#include "fslib/device_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "fslib/fs_handle_owner.h"
#include "fslib/fs_open.h"
#include "host/zrfs_interface.h"
#include "tests/support/fslib_fixture.h"

namespace {

using kest::test::put32;

// The value fs_bseek and loc2off answer on failure, and the block number a refused whence leaves
// in fh_loc.
constexpr std::uint64_t all_ones = ~std::uint64_t{0};

// An image of 16 blocks of 8192 bytes whose every byte tells its offset's
// low bits, opened with the magic check.
class device_io : public kest::test::fslib_fixture {
protected:
    void SetUp() override {
        fslib_fixture::SetUp();
        // bytes_ stays as the expected contents: reads are compared with it, and so is the file
        // after refused writes.
        bytes_ = kest::test::image_with(kest::test::super_block(2, 8192, 16), 8192, 16);
        // The pattern starts at block 2 (2 * 8192 = 16384), so the two blocks before it keep what
        // image_with put there. Tests that compare data therefore read from block 2 on.
        for (std::size_t i = 16384; i < bytes_.size(); ++i)
            bytes_[i] = static_cast<unsigned char>(i * 7);
        open(bytes_);
    }
    void TearDown() override {
        // Released here because a member would otherwise outlive the base class's TearDown and be
        // destroyed only after it had run.
        fh_.reset();
        fslib_fixture::TearDown();
    }
    void open(const std::vector<unsigned char>& bytes) {
        // A fresh owner replaces the earlier handle, so a test can call this again with another
        // image. bytes_ is not updated by that.
        fh_ = fs_handle_owner();
        // A failed ASSERT leaves only this helper, not the test or SetUp that called it.
        ASSERT_EQ(fs_open(fh_.get(), image("fs.img", bytes).c_str(), 2, FSO_MAGIC), nullptr)
            << fs_errbuf;
    }
    // A seek by 0 from the current place reports the descriptor's own offset without moving it,
    // which lets a test tell that offset from fh_loc.
    std::int64_t device_offset() { return host_.lseek(fh_->fh_fd, 0, 1); }

    std::vector<unsigned char> bytes_;
    fs_handle_owner fh_;
};

// A starting position, the move applied to it, and the normalised position wanted. With whence 0
// or 2 the start has no influence on the result.
struct seek_case {
    std::uint64_t blk;
    std::int32_t off;
    int whence;
    fs_loc by;
    std::uint64_t want_blk;
    std::int32_t want_off;
};

TEST_F(device_io, block_seeks_normalise_the_offset_and_move_the_device) {
    // Worked through: one byte before block 5 is block 4 offset 8191; 20000 is 2 * 8192 + 3616, so
    // block 5 becomes 7; 100 - 8292 is -8192, which takes one block off 5 + 2; one byte before the
    // end of 16 blocks is block 15 offset 8191.
    const seek_case cases[] = {
        {5, 0, 1, {0, -1, 0}, 4, 8191},   {5, 0, 1, {0, 20000, 0}, 7, 3616},
        {5, 100, 1, {2, -8292, 0}, 6, 0}, {3, 0, 2, {0, -1, 0}, 15, 8191},
        {0, 0, 0, {9, 512, 0}, 9, 512},
    };
    for (const seek_case& c : cases) {
        // Set by hand, so the descriptor still stands where the previous case left it. The device
        // offset checked below can only come from fh_loc, not from a relative device seek.
        fh_->fh_loc = fs_loc{c.blk, c.off, 0};
        EXPECT_EQ(fs_lseek(fh_.get(), &c.by, c.whence), 0);
        EXPECT_EQ(fh_->fh_loc.loc_blk, c.want_blk) << c.blk << " " << c.by.loc_off;
        EXPECT_EQ(fh_->fh_loc.loc_off, c.want_off) << c.blk << " " << c.by.loc_off;
        EXPECT_EQ(device_offset(), static_cast<std::int64_t>(c.want_blk * 8192 + c.want_off));
    }
}

TEST_F(device_io, a_block_seek_with_another_whence_leaves_the_device) {
    const fs_loc to{3, 0, 0};
    ASSERT_EQ(fs_lseek(fh_.get(), &to, 0), 0);
    EXPECT_EQ(fs_lseek(fh_.get(), &to, 3), 1);
    EXPECT_EQ(fh_->fh_loc.loc_blk, all_ones);
    // Still where the first seek put it, although fh_loc no longer names a usable block.
    EXPECT_EQ(device_offset(), 3 * 8192);
}

TEST_F(device_io, reads_need_sector_aligned_offsets_and_lengths) {
    std::vector<unsigned char> buf(2048);
    const fs_loc at{2, 512, 0};
    ASSERT_EQ(fs_lseek(fh_.get(), &at, 0), 0);
    errno = 0;
    EXPECT_EQ(fs_read(fh_.get(), buf.data(), 1000), -1);
    EXPECT_EQ(errno, EINVAL);
    // The refused read did not move fh_loc, so this one starts at offset 512 and ends at 512 +
    // 1024 = 1536.
    EXPECT_EQ(fs_read(fh_.get(), buf.data(), 1024), 1024);
    EXPECT_EQ(fh_->fh_loc.loc_blk, 2u);
    EXPECT_EQ(fh_->fh_loc.loc_off, 1536);
    EXPECT_EQ(std::memcmp(buf.data(), bytes_.data() + 2 * 8192 + 512, 1024), 0);

    // The seek itself accepts an unaligned offset; it is the read that refuses it, here with a
    // valid length so that the offset alone is at fault.
    const fs_loc odd{2, 100, 0};
    ASSERT_EQ(fs_lseek(fh_.get(), &odd, 0), 0);
    errno = 0;
    EXPECT_EQ(fs_read(fh_.get(), buf.data(), 512), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(device_io, sector_seeks_take_whence_0_and_1_only) {
    EXPECT_EQ(fs_bseek(fh_.get(), 0, 16, 0), 16u);
    EXPECT_EQ(fs_bseek(fh_.get(), 0, 4, 1), 20u);
    EXPECT_EQ(device_offset(), 20 * 512);
    errno = 0;
    EXPECT_EQ(fs_bseek(fh_.get(), 0, 4, 2), all_ones);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(fh_->fh_loc.loc_blk, all_ones);
    // The refused whence left the position at all ones, so a usable one is set by hand. Its
    // loc_off of 512 is refused even for an absolute seek.
    fh_->fh_loc = fs_loc{0, 512, 0};
    errno = 0;
    EXPECT_EQ(fs_bseek(fh_.get(), 0, 1, 0), all_ones);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(device_io, sector_reads_need_offset_0_and_whole_sectors) {
    std::vector<unsigned char> buf(1024);
    // Sector 40 is byte 20480, inside block 2 and so within the pattern.
    ASSERT_EQ(fs_bseek(fh_.get(), 0, 40, 0), 40u);
    errno = 0;
    EXPECT_EQ(fs_bread(fh_.get(), buf.data(), 100), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(fs_bread(fh_.get(), buf.data(), 1024), 1024);
    EXPECT_EQ(fh_->fh_loc.loc_blk, 42u);
    EXPECT_EQ(std::memcmp(buf.data(), bytes_.data() + 40 * 512, 1024), 0);
    fh_->fh_loc.loc_off = 512;
    errno = 0;
    EXPECT_EQ(fs_bread(fh_.get(), buf.data(), 512), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(device_io, positions_advance_in_64_bits) {
    fs_loc at{5, 8000, 0};
    // 8000 + 20000 = 28000 = 3 * 8192 + 3424, which carries three blocks into loc_blk.
    ASSERT_EQ(add2loc(fh_.get(), &at, 20000), 0);
    EXPECT_EQ(at.loc_blk, 8u);
    EXPECT_EQ(at.loc_off, 3424);
    EXPECT_EQ(loc2off(fh_.get(), &at), 8u * 8192 + 3424);
    // An offset and a count whose sum passes 32 bits.
    fs_loc far{0, 8000, 0};
    ASSERT_EQ(add2loc(fh_.get(), &far, 0xFFFFFFFF), 0);
    // The sum is 4294975295, block 524288 offset 7999. Cut to 32 bits it would be 7999, the same
    // offset in block 0, so it is the block number that shows the carry.
    const std::uint64_t sum = 8000 + std::uint64_t{0xFFFFFFFF};
    EXPECT_EQ(far.loc_blk, sum / 8192);
    EXPECT_EQ(far.loc_off, static_cast<std::int32_t>(sum % 8192));
}

TEST_F(device_io, a_geometry_that_does_not_hold_is_refused) {
    // Each super block passes the magic check alone.
    const std::uint32_t bad[][3] = {
        {3000, 12, 2999},  // not a power of two
        {256, 8, 255},     // below 512
        {8192, 12, 8191},  // shift does not match
        {8192, 13, 4095},  // mask does not match
    };
    for (const auto& g : bad) {
        auto sb = kest::test::super_block(2, 8192, 16);
        // The fields at these offsets are the block size, its shift and its mask; a valid set for
        // 8192 would be 8192, 13 and 8191.
        put32(sb, 0x20, g[0]);
        put32(sb, 0xA8, g[1]);
        put32(sb, 0xB4, g[2]);
        open(kest::test::image_with(sb, 8192, 4));
        std::vector<unsigned char> buf(512);
        fs_loc at{1, 0, 0};
        errno = 0;
        EXPECT_EQ(fs_lseek(fh_.get(), &at, 1), -1) << g[0];
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(fs_read(fh_.get(), buf.data(), 512), -1);
        EXPECT_EQ(fs_write(fh_.get(), buf.data(), 512), -1);
        EXPECT_EQ(add2loc(fh_.get(), &at, 100), -1);
        // A refused add2loc must leave the caller's position as it was.
        EXPECT_EQ(at.loc_blk, 1u);
        EXPECT_EQ(loc2off(fh_.get(), &at), all_ones);
    }
}

TEST_F(device_io, device_offsets_that_do_not_fit_are_refused) {
    errno = 0;
    // The block is 0x100 << 32 = 2^40, and shifted by 30 it is 2^70, beyond 64 bits.
    EXPECT_EQ(zr_lseek(fh_->fh_fd, 0x100, 0, 30, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(zr_lseek(fh_->fh_fd, 0, 0, 13, -1), -1);
    EXPECT_EQ(errno, EINVAL);
    // A negative off is fine as long as the whole offset is not: 3 * 8192 - 1 = 24575.
    EXPECT_EQ(zr_lseek(fh_->fh_fd, 0, 3, 13, -1), 0);
    EXPECT_EQ(device_offset(), 3 * 8192 - 1);
}

TEST_F(device_io, a_read_handed_over_in_pieces_is_read_whole) {
    // At 100 bytes a read, 8192 bytes need 82 reads, yet the caller sees one full count.
    host_.limit_reads(100);
    std::vector<unsigned char> buf(8192);
    const fs_loc at{3, 0, 0};
    ASSERT_EQ(fs_lseek(fh_.get(), &at, 0), 0);
    EXPECT_EQ(fs_read(fh_.get(), buf.data(), 8192), 8192);
    EXPECT_EQ(std::memcmp(buf.data(), bytes_.data() + 3 * 8192, 8192), 0);
    EXPECT_EQ(fh_->fh_loc.loc_blk, 4u);
}

TEST_F(device_io, a_read_at_a_block_is_one_positioned_read_leaving_the_position_after_it) {
    std::vector<unsigned char> buf(8192);
    // Counted from here, because opening the handle may have used the host already.
    const int reads = host_.reads(), seeks = host_.seeks();
    ASSERT_EQ(fs_read_at(fh_.get(), 3, buf.data(), 8192), 0);
    EXPECT_EQ(std::memcmp(buf.data(), bytes_.data() + 3 * 8192, 8192), 0);
    EXPECT_EQ(host_.reads() - reads, 1);
    EXPECT_EQ(host_.seeks(), seeks);
    EXPECT_EQ(fh_->fh_loc.loc_blk, 4u);
    EXPECT_EQ(fh_->fh_loc.loc_off, 0);
    // Reads and writes through the handle go on from there.
    EXPECT_EQ(fs_read(fh_.get(), buf.data(), 1024), 1024);
    EXPECT_EQ(std::memcmp(buf.data(), bytes_.data() + 4 * 8192, 1024), 0);
    const std::vector<unsigned char> out(512, 0x3C);
    EXPECT_EQ(fs_write(fh_.get(), out.data(), 512), 512);
    EXPECT_EQ(fh_->fh_loc.loc_blk, 4u);
    EXPECT_EQ(fh_->fh_loc.loc_off, 1536);
    // Read from the file itself: the write had to land after the 1024 bytes just read, not at the
    // descriptor's offset.
    EXPECT_EQ(kest::test::read_bytes(path("fs.img"))[4 * 8192 + 1024], 0x3C);
    EXPECT_EQ(host_.seeks(), seeks);

    // In pieces, and past the device's end.
    host_.limit_reads(1000);
    ASSERT_EQ(fs_read_at(fh_.get(), 5, buf.data(), 8192), 0);
    EXPECT_EQ(std::memcmp(buf.data(), bytes_.data() + 5 * 8192, 8192), 0);
    std::vector<unsigned char> two(2 * 8192);
    errno = 0;
    // Block 15 is the last, so only the first half of the request exists. fs_read would answer
    // with the short count; fs_read_at makes it an error.
    EXPECT_EQ(fs_read_at(fh_.get(), 15, two.data(), 2 * 8192), -1);
    EXPECT_EQ(errno, EIO);
}

TEST_F(device_io, positions_whose_device_offset_does_not_fit_are_refused) {
    std::vector<unsigned char> buf(512);
    errno = 0;
    EXPECT_EQ(fs_read_at(fh_.get(), std::uint64_t{1} << 52, buf.data(), 512), -1);
    EXPECT_EQ(errno, EINVAL);
    // 2^51 blocks of 2^13 bytes is 2^64, which cut to 64 bits is offset 0. Without the range check
    // the write below would land on the start of the image.
    fh_->fh_loc = fs_loc{std::uint64_t{1} << 51, 0, 0};
    errno = 0;
    EXPECT_EQ(fs_read(fh_.get(), buf.data(), 512), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(fs_write(fh_.get(), buf.data(), 512), -1);
    EXPECT_EQ(errno, EINVAL);
    // -512 is a multiple of 512, so it passes the alignment rule and must be caught as a negative
    // offset.
    fh_->fh_loc = fs_loc{0, -512, 0};
    errno = 0;
    EXPECT_EQ(fs_read(fh_.get(), buf.data(), 512), -1);
    EXPECT_EQ(errno, EINVAL);
    // The same edge in sectors: 2^55 * 2^9 = 2^64.
    fh_->fh_loc = fs_loc{std::uint64_t{1} << 55, 0, 0};
    errno = 0;
    EXPECT_EQ(fs_bread(fh_.get(), buf.data(), 512), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(kest::test::read_bytes(path("fs.img")), bytes_);
}

TEST_F(device_io, sector_transfers_go_on_from_the_sector_position) {
    std::vector<unsigned char> buf(1024);
    ASSERT_EQ(fs_bseek(fh_.get(), 0, 40, 0), 40u);
    // Taken after fs_bseek, which does move the descriptor; the transfers that follow must not.
    const int seeks = host_.seeks();
    EXPECT_EQ(fs_bread(fh_.get(), buf.data(), 512), 512);
    EXPECT_EQ(fs_bread(fh_.get(), buf.data() + 512, 512), 512);
    EXPECT_EQ(std::memcmp(buf.data(), bytes_.data() + 40 * 512, 1024), 0);
    const std::vector<unsigned char> out(512, 0x7E);
    EXPECT_EQ(fs_bwrite(fh_.get(), out.data(), 512), 512);
    EXPECT_EQ(fh_->fh_loc.loc_blk, 43u);
    EXPECT_EQ(kest::test::read_bytes(path("fs.img"))[42 * 512], 0x7E);
    EXPECT_EQ(fh_->fh_wbytes, 0u);
    EXPECT_EQ(host_.seeks(), seeks);
}

TEST_F(device_io, a_snapshot_handle_is_not_written) {
    fh_->fh_flags |= FH_SNAPSHOT;
    const std::vector<unsigned char> buf(512, 1);
    errno = 0;
    EXPECT_EQ(fs_write(fh_.get(), buf.data(), 512), -1);
    EXPECT_EQ(errno, EROFS);
    errno = 0;
    EXPECT_EQ(fs_bwrite(fh_.get(), buf.data(), 512), -1);
    EXPECT_EQ(errno, EROFS);
    // The flag was only lent to the handle, so it is taken back before TearDown releases it.
    fh_->fh_flags &= ~FH_SNAPSHOT;
    EXPECT_EQ(kest::test::read_bytes(path("fs.img")), bytes_);
}

TEST_F(device_io, writes_are_announced_when_asked_for) {
    fh_->fh_flags |= FH_WNOTIFY;
    fh_->fh_wnotify[0] = 7;
    fh_->fh_wnotify[1] = 9;
    // The third entry is the descriptor the announcement goes to; the first two are passed along
    // as its arguments.
    fh_->fh_wnotify[2] = 55;
    int calls = 0;
    zr_wnotify seen{};
    host_.on_ioctl = [&](int fd, unsigned long request, void* arg) {
        ++calls;
        EXPECT_EQ(fd, 55);
        EXPECT_EQ(request, ZR_WNOTIFY);
        const auto* req = static_cast<const zr_admin_req*>(arg);
        EXPECT_EQ(req->za_cmd, zr_wnotify_write);
        // Copied during the call, since the request need not outlive it.
        seen = *reinterpret_cast<const zr_wnotify*>(req->za_arg);
        // The announcement fails on purpose: the write must still go through in full.
        errno = ENOTTY;
        return -1;
    };
    const fs_loc at{6, 0, 0};
    ASSERT_EQ(fs_lseek(fh_.get(), &at, 0), 0);
    // One byte more than a block, so the announcement rounds up to 2 blocks while fh_loc ends at
    // block 7 offset 1. Unlike fs_read, fs_write takes a length that is no multiple of 512.
    const std::vector<unsigned char> buf(8193, 0xAB);
    EXPECT_EQ(fs_write(fh_.get(), buf.data(), 8193), 8193);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen.wn_arg0, 7u);
    EXPECT_EQ(seen.wn_arg1, 9u);
    EXPECT_EQ(seen.wn_blk, 6u);
    EXPECT_EQ(seen.wn_blocks, 2u);
    EXPECT_EQ(fh_->fh_wbytes, 8193u);
    EXPECT_EQ(fh_->fh_loc.loc_blk, 7u);
    EXPECT_EQ(fh_->fh_loc.loc_off, 1);
    // The 8193rd byte, the single one that falls in block 7.
    EXPECT_EQ(kest::test::read_bytes(path("fs.img"))[6 * 8192 + 8192], 0xAB);
}

}  // namespace
