// Reading and writing file contents through inode images on an image file.
#include "fslib/inode_data.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "fslib/device_io.h"
#include "fslib/fs_handle_owner.h"
#include "fslib/fs_open.h"
#include "fslib/inodes.h"
#include "tests/support/fslib_fixture.h"

namespace {

using kest::test::put32;
using kest::test::put64;

// Image block size; an offset splits into off / 1024 and off % 1024, so file byte 1100 is block 1,
// byte 76.
constexpr std::uint32_t bs = 1024;

// Each pair in e is a run of file data in file order: device block, then length in blocks, with
// device block 0 standing for a hole. iextsize is the length in blocks of each extent of the
// indirect range, and single is the device block where its table lies.
std::vector<unsigned char> file_inode(
    std::uint64_t size, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> e,
    std::uint32_t iextsize = 0, std::uint32_t single = 0) {
    return kest::test::make_inode(
        {.size = size, .iextsize = iextsize, .single = single, .direct = {e.begin(), e.end()}});
}

// The size field records the full length of data while the copy stops at 96 bytes, so a longer
// string gives an inode that claims more than its area holds, without writing outside the vector.
std::vector<unsigned char> immediate_inode(const std::string& data) {
    std::vector<unsigned char> ino(184, 0);
    // The mode must be non-zero, or byte_checks refuses the inode before it looks at the
    // organisation type.
    put32(ino, 0, 0x8000);
    put64(ino, 0x10, data.size());
    ino[0x31] = 2;
    std::memcpy(ino.data() + 0x50, data.data(), std::min<std::size_t>(data.size(), 96));
    return ino;
}

// 64 blocks of 1 KiB whose bytes past the super block follow a pattern;
// the super block claims 100 blocks.
class inode_data : public kest::test::fslib_fixture {
protected:
    void SetUp() override {
        fslib_fixture::SetUp();
        open(kest::test::super_block(3, bs, 100));
    }
    void TearDown() override {
        // The handle is let go before the base fixture, which supplies the image path, is taken
        // down.
        fh_.reset();
        fslib_fixture::TearDown();
    }
    // Runs from SetUp, and again in a test that needs another super block. The old handle is
    // dropped before the image is built anew, and bytes_ is replaced as well, so changes a test
    // makes to bytes_ must come after this call.
    void open(const std::vector<unsigned char>& sb) {
        fh_.reset();
        bytes_ = kest::test::image_with(sb, bs, 64);
        // The pattern repeats every 251 bytes and 1024 % 251 is 20, so the same offset in the next
        // block differs by 20 * 13 % 251 = 9. No two of the patterned blocks are alike, and data
        // taken from a wrong block shows up in a comparison.
        for (std::size_t i = 16 * bs; i < bytes_.size(); ++i)
            bytes_[i] = static_cast<unsigned char>(i * 13 % 251);
        fh_ = fs_handle_owner();
        ASSERT_EQ(fs_open(fh_.get(), image("fs.img", bytes_).c_str(), 2, FSO_MAGIC), nullptr);
    }
    // The image's bytes of device block blk from offset off.
    std::vector<unsigned char> dev(std::uint32_t blk, std::uint32_t off, std::size_t n) const {
        // Taken from the copy in memory, not from the file, so it still gives the old contents
        // after a test has written through the handle.
        const auto* p = bytes_.data() + std::size_t{blk} * bs + off;
        return std::vector<unsigned char>(p, p + n);
    }
    static std::vector<unsigned char> cat(std::vector<unsigned char> a,
                                          const std::vector<unsigned char>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    // Reads the file again, so that writes made by the library show up against the unchanged
    // bytes_.
    std::vector<unsigned char> on_disk() const { return kest::test::read_bytes(path("fs.img")); }
    // The size of out is the length asked for; callers size the buffer to choose the transfer.
    long readi(const std::vector<unsigned char>& ino, std::uint64_t off,
               std::vector<unsigned char>& out) {
        return fs_readi(fh_.get(), ino.data(), static_cast<std::uint32_t>(off >> 32),
                        static_cast<std::uint32_t>(off), out.data(),
                        static_cast<std::uint32_t>(out.size()));
    }

    // What the image held before the library wrote to it. Write tests copy it, patch the copy and
    // compare that with on_disk(), which also catches stray writes elsewhere.
    std::vector<unsigned char> bytes_;
    fs_handle_owner fh_;
};

// The size is the border: offset 3000 answers 0, offset 3001 is an error, although the extent maps
// 4096 bytes.
TEST_F(inode_data, byte_reads_end_at_the_size_and_refuse_past_it) {
    const auto ino = file_inode(3000, {{20, 4}});
    std::vector<unsigned char> buf(10);
    EXPECT_EQ(readi(ino, 3000, buf), 0);
    errno = 0;
    EXPECT_EQ(readi(ino, 3001, buf), -1);
    EXPECT_EQ(errno, EINVAL);
    auto none = ino;
    // Clears the mode, which alone makes byte_checks refuse the inode.
    put32(none, 0, 0);
    errno = 0;
    EXPECT_EQ(readi(none, 0, buf), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(inode_data, immediate_data_is_cut_at_the_size_and_bounded_by_its_area) {
    const std::string data = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    std::vector<unsigned char> buf(100, 0);
    // The string has 40 characters, so from offset 30 only 10 of the 100 bytes asked for are
    // there.
    EXPECT_EQ(readi(immediate_inode(data), 30, buf), 10);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 10), "uvwxyzABCD");
    errno = 0;
    // One byte more than the area holds: the read is refused outright, not cut to 96.
    EXPECT_EQ(readi(immediate_inode(std::string(97, 'x')), 0, buf), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(inode_data, a_byte_read_across_two_extents) {
    const auto ino = file_inode(4096, {{20, 1}, {40, 1}});
    std::vector<unsigned char> buf(100);
    // Bytes 1000 to 1099 cover the last 24 of block 20 and the first 76 of block 40. Neither piece
    // is a whole block, so both pass through the scratch block.
    EXPECT_EQ(readi(ino, 1000, buf), 100);
    EXPECT_EQ(buf, cat(dev(20, 1000, 24), dev(40, 0, 76)));
}

TEST_F(inode_data, block_reads_take_whole_blocks_only) {
    const auto ino = file_inode(4096, {{20, 4}});
    std::vector<unsigned char> buf(2048);
    EXPECT_EQ(fs_b_readi(fh_.get(), ino.data(), buf.data(), 0, 512, 1024), -1);
    EXPECT_EQ(fs_b_readi(fh_.get(), ino.data(), buf.data(), 0, 1024, 100), -1);
    // Zero is a multiple of the block size: the checks pass, the walk has nothing to do and the
    // answer is 0.
    EXPECT_EQ(fs_b_readi(fh_.get(), ino.data(), buf.data(), 0, 1024, 0), 0);
    EXPECT_EQ(fs_b_readi(fh_.get(), ino.data(), buf.data(), 0, 1024, 2048), 0);
    EXPECT_EQ(buf, dev(21, 0, 2048));
}

TEST_F(inode_data, a_contiguous_run_is_read_in_one_transfer) {
    const auto ino = file_inode(40 * bs, {{16, 40}});
    std::vector<unsigned char> whole(40 * bs);
    int before = host_.reads();
    const int seeks = host_.seeks();
    EXPECT_EQ(readi(ino, 0, whole), static_cast<long>(whole.size()));
    EXPECT_EQ(host_.reads() - before, 1);
    EXPECT_EQ(host_.seeks(), seeks) << "a positioned read needs no seek";
    EXPECT_EQ(whole, dev(16, 0, whole.size()));

    std::vector<unsigned char> part(30000);
    before = host_.reads();
    // The range splits into 924 bytes up to the first block boundary, 28 whole blocks (28672
    // bytes) and a tail of 404.
    EXPECT_EQ(readi(ino, 100, part), 30000);
    EXPECT_EQ(host_.reads() - before, 3);  // the first and last blocks, and the run between
    EXPECT_EQ(part, dev(16, 100, part.size()));
}

TEST_F(inode_data, each_run_is_one_positioned_transfer_leaving_the_position_after_it) {
    const auto ino = file_inode(6 * bs, {{20, 2}, {30, 1}, {40, 3}});
    std::vector<unsigned char> buf(6 * bs);
    const int reads = host_.reads(), seeks = host_.seeks();
    EXPECT_EQ(readi(ino, 0, buf), 6 * 1024);
    EXPECT_EQ(buf, cat(cat(dev(20, 0, 2048), dev(30, 0, 1024)), dev(40, 0, 3072)));
    EXPECT_EQ(host_.reads() - reads, 3);
    EXPECT_EQ(host_.seeks(), seeks);
    // The last run starts at block 40 and has 3 blocks, so the position ends at block 43, offset
    // 0.
    EXPECT_EQ(fh_->fh_loc.loc_blk, 43u);
    EXPECT_EQ(fh_->fh_loc.loc_off, 0);
    // A read through the handle goes on from there.
    std::vector<unsigned char> next(1024);
    EXPECT_EQ(fs_read(fh_.get(), next.data(), 1024), 1024);
    EXPECT_EQ(next, dev(43, 0, 1024));

    const std::vector<unsigned char> data(6 * bs, 0x5A);
    const int writes = host_.writes();
    // The same three runs are written, one transfer each, and the position must again end after
    // the last one.
    EXPECT_EQ(fs_b_writei(fh_.get(), ino.data(), data.data(), 0, 0, 6 * bs), 0);
    EXPECT_EQ(host_.writes() - writes, 3);
    EXPECT_EQ(host_.seeks(), seeks);
    EXPECT_EQ(fh_->fh_loc.loc_blk, 43u);
    EXPECT_EQ(fh_->fh_wbytes, 6u * bs);
    auto want = bytes_;
    for (const auto& [blk, n] : {std::pair{20u, 2u}, {30u, 1u}, {40u, 3u}})
        std::fill_n(want.begin() + blk * bs, n * bs, 0x5A);
    EXPECT_EQ(on_disk(), want);
}

TEST_F(inode_data, a_file_whose_last_hole_ends_past_the_largest_file_is_read) {
    // Ten 1-block direct extents, then a single indirect range of 2048
    // entries of 2^20 blocks without a block: its hole ends 10 KiB past 2^41.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ten;
    for (std::uint32_t k = 0; k < 10; ++k) ten.emplace_back(20 + k, 1);
    const auto ino = kest::test::make_inode({.size = 10340, .iextsize = 1u << 20, .direct = ten});
    // Filled with a non-zero byte, so the 100 zeros expected at the end must have been stored by
    // the read.
    std::vector<unsigned char> buf(10340, 0xEE);
    EXPECT_EQ(readi(ino, 0, buf), 10340);
    EXPECT_EQ(buf, cat(dev(20, 0, 10240), std::vector<unsigned char>(100, 0)));
}

TEST_F(inode_data, holes_read_as_zeros) {
    // File blocks 0 and 1 have no device block and are filled with zeros; file block 2 comes from
    // device block 20.
    const auto ino = file_inode(3 * bs, {{0, 2}, {20, 1}});
    std::vector<unsigned char> buf(3 * bs);
    EXPECT_EQ(readi(ino, 0, buf), 3 * 1024);
    EXPECT_EQ(buf, cat(std::vector<unsigned char>(2048, 0), dev(20, 0, 1024)));
}

TEST_F(inode_data, an_indirect_block_is_read_from_the_device) {
    auto sb = kest::test::super_block(3, bs, 100);
    put32(sb, 0x44, 1);  // one direct extent
    open(sb);
    std::vector<unsigned char> indirect(8192, 0);
    // Each 32-bit entry names the start of an extent of 2 blocks, the iextsize given below: file
    // blocks 1 and 2 lie at device block 40, file blocks 3 and 4 at 44.
    put32(indirect, 0, 40);
    put32(indirect, 4, 44);
    std::copy(indirect.begin(), indirect.end(), bytes_.begin() + 30 * bs);
    // The table goes into bytes_ and then into the file, after open() has built both; done
    // earlier, it would be overwritten.
    kest::test::write_bytes(path("fs.img"), bytes_);
    const auto ino = file_inode(5 * bs, {{20, 1}}, 2, 30);
    std::vector<unsigned char> buf(5 * bs);
    const int reads = host_.reads(), seeks = host_.seeks();
    EXPECT_EQ(readi(ino, 0, buf), 5 * 1024);
    EXPECT_EQ(buf, cat(cat(dev(20, 0, 1024), dev(40, 0, 2048)), dev(44, 0, 2048)));
    EXPECT_EQ(host_.reads() - reads, 4);  // the indirect block once, and the three runs
    EXPECT_EQ(host_.seeks(), seeks);
}

TEST_F(inode_data, runs_that_cannot_be_read_fail_the_read) {
    std::vector<unsigned char> buf(bs);
    errno = 0;
    EXPECT_EQ(readi(file_inode(bs, {{0xFFFFFFFE, 1}}), 0, buf), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    // Block 70 is within the 100 blocks the super block claims but past the 64 the image has, so
    // the transfer comes up short.
    EXPECT_EQ(readi(file_inode(bs, {{70, 2}}), 0, buf), -1);  // the device ends first
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(readi(file_inode(bs, {{500, 0}}), 0, buf), -1);
}

TEST_F(inode_data, byte_writes_start_within_the_file_and_keep_the_rest_of_a_block) {
    const auto ino = file_inode(3000, {{20, 4}});
    // A write at exactly the size answers 0 and stores nothing, even though the block there is
    // mapped.
    EXPECT_EQ(fs_writei(fh_.get(), ino.data(), 0, 3000, "x", 1), 0);
    errno = 0;
    EXPECT_EQ(fs_writei(fh_.get(), immediate_inode("abc").data(), 0, 0, "x", 1), -1);
    EXPECT_EQ(errno, EINVAL);
    // Crosses a block boundary: 4 bytes end file block 0 and 4 begin file block 1. Each block is
    // read, patched and written back whole, and the comparison shows that the bytes around them
    // survive.
    EXPECT_EQ(fs_writei(fh_.get(), ino.data(), 0, 1020, "abcdefgh", 8), 8);
    auto want = bytes_;
    std::memcpy(want.data() + 20 * bs + 1020, "abcdefgh", 8);
    EXPECT_EQ(on_disk(), want);
}

TEST_F(inode_data, a_partial_write_whose_block_cannot_be_read_writes_nothing) {
    const auto ino = file_inode(3000, {{20, 4}});
    // The read that fails is the one filling the scratch block, so the write must stop before
    // anything is put back.
    host_.fail_read(0, EIO);
    EXPECT_EQ(fs_writei(fh_.get(), ino.data(), 0, 10, "abc", 3), -1);
    EXPECT_EQ(on_disk(), bytes_);
}

TEST_F(inode_data, a_write_into_a_hole_fails_with_enospc) {
    const auto ino = file_inode(3 * bs, {{20, 1}, {0, 1}, {40, 1}});
    const std::vector<unsigned char> data(3 * bs, 0x77);
    errno = 0;
    // Runs are written in file order with no undo: block 20 keeps its new data, the hole stops the
    // walk, and block 40 is never reached.
    EXPECT_EQ(fs_b_writei(fh_.get(), ino.data(), data.data(), 0, 0, 3 * bs), -1);
    EXPECT_EQ(errno, ENOSPC);
    auto want = bytes_;
    std::fill(want.begin() + 20 * bs, want.begin() + 21 * bs, 0x77);
    EXPECT_EQ(on_disk(), want);
}

// A read routine serving the image from memory by pointer, and a write
// routine that records what it was given.
std::vector<unsigned char>* served = nullptr;
// Ignores the destination buffer and hands back a pointer into served, so the caller has to copy
// the data itself. served must be set before the first call; a range past the image's end answers
// 1, which counts as failure.
int serve(fs_handle*, const fs_loc* loc, std::uint32_t len, void*, const void** data) {
    const std::size_t at = loc->loc_blk * bs + static_cast<std::uint32_t>(loc->loc_off);
    if (at + len > served->size()) return 1;
    *data = served->data() + at;
    return 0;
}
struct written {
    fs_loc loc;
    std::uint32_t len;
    std::uint64_t runoff;
};
std::vector<written> writes;
// Keeps only the position, length and run offset; the data is dropped and the image stays as it
// was. The list is shared by the tests, so each clears it before counting.
int record(fs_handle*, const fs_loc* loc, std::uint32_t len, const void*, std::uint32_t hi,
           std::uint32_t lo) {
    writes.push_back({*loc, len, (std::uint64_t{hi} << 32) | lo});
    return 0;
}

TEST_F(inode_data, the_cache_variants_move_bytes_through_the_callers_routines) {
    served = &bytes_;
    const auto ino = file_inode(8 * bs, {{20, 2}, {0, 2}, {30, 1}});
    std::vector<unsigned char> buf(3000, 0xEE);
    // From offset 1500 the first run has 548 bytes left, the hole gives 2048 zeros and the last
    // run the remaining 404.
    EXPECT_EQ(fs_readi_cache(fh_.get(), ino.data(), 0, 1500, buf.data(), 3000, serve), 3000);
    EXPECT_EQ(buf,
              cat(cat(dev(20, 1500, 548), std::vector<unsigned char>(2048, 0)), dev(30, 0, 404)));

    // A run the routine cannot serve: the bytes done before it are counted.
    const auto far = file_inode(8 * bs, {{20, 1}, {90, 1}});
    const std::uint64_t r =
        fs_b_readi_cache(fh_.get(), far.data(), buf.data(), 0, 100, 2000, serve);
    EXPECT_EQ(r >> 32, 0xFFFFFFFFu);
    // The first run yields 1024 - 100 = 924 bytes; block 90 is past the image, so serve refuses
    // the second run.
    EXPECT_EQ(r & 0xFFFFFFFF, 924u);

    writes.clear();
    EXPECT_EQ(fs_writei_cache(fh_.get(), ino.data(), 0, 1100, buf.data(), 900, serve, record), 900);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].loc.loc_blk, 21u);
    EXPECT_EQ(writes[0].loc.loc_off, 76);
    EXPECT_EQ(writes[0].len, 900u);
    // The run offset counts from the start of the run at block 20, not from block 21, where the
    // write lands.
    EXPECT_EQ(writes[0].runoff, 1100u);
    errno = 0;
    // The 48 bytes before the hole at 2048 still reach record; the result is -1 all the same, with
    // no count of them.
    EXPECT_EQ(fs_writei_cache(fh_.get(), ino.data(), 0, 2000, buf.data(), 100, serve, record), -1);
    EXPECT_EQ(errno, ENOSPC);
}

TEST_F(inode_data, immediate_data_is_not_written_even_at_its_end) {
    const auto ino = immediate_inode("abc");
    // Inside the data, at its end and past it. At 3 an ordinary file would answer 0, but immediate
    // data must fail there too.
    for (const std::uint32_t at : {0u, 3u, 4u}) {
        errno = 0;
        EXPECT_EQ(fs_writei(fh_.get(), ino.data(), 0, at, "x", 1), -1) << at;
        EXPECT_EQ(errno, EINVAL) << at;
        writes.clear();
        errno = 0;
        EXPECT_EQ(fs_writei_cache(fh_.get(), ino.data(), 0, at, "x", 1, serve, record), -1) << at;
        EXPECT_EQ(errno, EINVAL) << at;
        EXPECT_TRUE(writes.empty()) << at;
    }
    EXPECT_EQ(on_disk(), bytes_);
}

}  // namespace
