// Opening a snapshot device, and reading and writing through a snapshot
// handle, on a simulated host: the snapshot device dg1/snap holds a super
// block with the snapshot magic; its mount point /snap reads the view of the
// origin volume dg1/fs1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fslib/device_io.h"
#include "fslib/filesets.h"
#include "fslib/fs_handle_owner.h"
#include "fslib/fs_open.h"
#include "fslib/inode_data.h"
#include "fslib/inodes.h"
#include "fslib/super_block.h"
#include "host/zrfs_interface.h"
#include "tests/support/mount_fixture.h"
#include "zrfsmake/zrfs_image.h"

namespace {

using kest::zrfsmake::image_desc;
using kest::zrfsmake::zrfs_image;

// Byte i is (i * 7 + 3) mod 256, so byte 0 is 3, byte 36 is 255 and byte 37 wraps to 6. The values
// repeat every 256 bytes.
std::vector<unsigned char> pattern(std::size_t n) {
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 7 + 3);
    return v;
}

// A block size other than 1024 gets 24 blocks. With the 16384 used below that is 393216 bytes,
// against 98304 for 96 blocks of 1024. The single file, inode 2, needs three 1024-byte blocks, the
// last holding 952 of its 3000 bytes.
image_desc described(const std::string& fname, std::uint32_t block_size = 1024) {
    image_desc d;
    d.block_size = block_size;
    d.nblocks = block_size == 1024 ? 96 : 24;
    d.fname = fname;
    d.filesets = {{.index = 999, .flags = 0x10, .files = {{.ino = 2, .data = pattern(3000)}}}};
    return d;
}

// The length is given because the field is six bytes with no promise of a terminator. Names
// compared through this must be six characters long, as "origin" and "snapdv" are; a shorter one
// would bring its padding into the string.
std::string fname_of(const fs_handle& fh) {
    return std::string(reinterpret_cast<const char*>(fsb_fname(fh.fh_sb)), 6);
}

// Each test builds the two devices, mounts the snapshot if the case needs it, then opens through
// open_text, which leaves the handle in fh_ and the printed text in err_. The journal then shows
// which requests reached the mount point.
class snapshot_open_test : public kest::test::mount_fixture {
protected:
    void SetUp() override {
        mount_fixture::SetUp();
        // Sizes are in 512-byte sectors: 1024 of them make 524288 bytes, enough for the larger
        // image of 24 blocks of 16384.
        sim({"volume", "--blank", "dg1", "fs1", "1024"});
        sim({"volume", "--blank", "dg1", "snap", "1024"});
    }
    void TearDown() override {
        // The handle has to go first, since it may still hold descriptors that the next line would
        // count as left open.
        fh_.reset();
        EXPECT_EQ(double_->open_descriptors(), 0);
        mount_fixture::TearDown();
    }

    // The origin's file system, and the snapshot device's super block of the
    // same geometry under the snapshot magic.
    void make_devices(std::uint32_t block_size = 1024) {
        origin_ = std::make_unique<zrfs_image>(described("origin", block_size));
        load("/dev/zr/rdsk/dg1/fs1", origin_->bytes());
        // Only the name and the magic set this image apart from the origin's, so fh_sb shows which
        // of the two super blocks an open ended up with.
        snap_ = std::make_unique<zrfs_image>(described("snapdv", block_size));
        snap_->set_super_word(0x000, FS_SNAPMAGIC, true);
        load("/dev/zr/rdsk/dg1/snap", snap_->bytes());
    }
    void mount_snapshot(const std::string& options = "ro,snapof=/dev/zr/dsk/dg1/fs1") {
        sim({"mount", "/dev/zr/dsk/dg1/snap", "/snap", options});
    }
    std::string open_text(const char* path, std::uint32_t options) {
        // A fresh handle for each open closes the previous one and keeps its descriptors and super
        // block out of the next result.
        fh_ = fs_handle_owner();
        const char* failed = nullptr;
        err_ = stderr_of([&] { failed = fs_open(fh_.get(), path, 0, options); });
        // A null result means success and is returned as the empty string, as a std::string cannot
        // be made from null.
        return failed != nullptr ? failed : "";
    }
    // The journal's snapshot reads since the test began or the journal was
    // last looked at afresh.
    std::vector<std::string> snapshot_reads() const {
        return journal_since(journal_from_, " ZR_ADMIN ");
    }
    void journal_afresh() { journal_from_ = journal().size(); }

    // FSO_SNAPOK is left out, so an open with these options alone insists on the mounted snapshot;
    // tests that want the device itself add it.
    static constexpr std::uint32_t full = FSO_MAGIC | FSO_VERSION | FSO_FULL;
    fs_handle_owner fh_;
    std::unique_ptr<zrfs_image> origin_;
    std::unique_ptr<zrfs_image> snap_;
    std::string err_;
    std::size_t journal_from_ = 0;
};

TEST_F(snapshot_open_test, without_snapok_a_snapshot_needs_its_mounted_snapshot) {
    make_devices();
    const std::string text = open_text("/dev/zr/dsk/dg1/snap", full);
    EXPECT_EQ(text,
              "snapshot mountpoint for /dev/zr/dsk/dg1/snap (/dev/zr/dsk/dg1/snap) not found\n");
    EXPECT_EQ(err_, error(text));
    // The raw name is reported as given, but the name in parentheses is the block device's, as in
    // a mount made by mount_snapshot.
    EXPECT_EQ(open_text("/dev/zr/rdsk/dg1/snap", full),
              "snapshot mountpoint for /dev/zr/rdsk/dg1/snap (/dev/zr/dsk/dg1/snap) not found\n");
    EXPECT_EQ(fh_->fh_fd, -1);

    // Mounted, but not as a snapshot.
    mount_snapshot("ro");
    EXPECT_EQ(open_text("/dev/zr/dsk/dg1/snap", full),
              "mountpoint /snap for /dev/zr/dsk/dg1/snap (/dev/zr/dsk/dg1/snap) not snapshot file "
              "system\n");
    EXPECT_EQ(fh_->fh_fd, -1);
    // The journal start has not been moved, so this covers all the opens above: each was refused
    // before anything was read through /snap.
    EXPECT_EQ(snapshot_reads(), std::vector<std::string>{});

    // A snapshot super block in an image file is no device to find a mount for.
    snap_->write(real("/snap.img"));
    EXPECT_EQ(open_text("/snap.img", full | FSO_SNAPOK),
              "/snap.img is not a block or character special file\n");
}

TEST_F(snapshot_open_test, with_snapok_the_device_is_taken_as_it_is) {
    make_devices();
    // The first pass has nothing mounted; the second has the device mounted without being a
    // snapshot. FSO_SNAPOK makes both open alike.
    for (const char* options : {"", "ro"}) {
        SCOPED_TRACE(options);
        if (options[0] != '\0') mount_snapshot(options);
        ASSERT_EQ(open_text("/dev/zr/dsk/dg1/snap", full | FSO_SNAPOK), "");
        EXPECT_EQ(err_, "");
        EXPECT_EQ(fsb_magic(fh_->fh_sb), FS_SNAPMAGIC);
        EXPECT_EQ(fname_of(*fh_), "snapdv");
        EXPECT_NE(fh_->fh_flags & FH_SNAPSHOT, 0u);
        // It reads through no mount point, and writes nothing.
        EXPECT_EQ(fh_->fh_snapfd, -1);
        std::vector<unsigned char> buf(1024);
        errno = 0;
        EXPECT_EQ(fs_read_at(fh_.get(), 8, buf.data(), 1024), -1);
        EXPECT_EQ(errno, EBADF);
        // errno still holds EBADF from the read, so EROFS can only come from this write.
        EXPECT_EQ(fs_write(fh_.get(), buf.data(), 1024), -1);
        EXPECT_EQ(errno, EROFS);
        EXPECT_EQ(snapshot_reads(), std::vector<std::string>{});
    }
}

TEST_F(snapshot_open_test, a_matching_snapshot_is_read_through_its_mount_point) {
    make_devices();
    mount_snapshot();
    ASSERT_EQ(open_text("/dev/zr/dsk/dg1/snap", full), "") << err_;
    // The device itself carries FS_SNAPMAGIC and "snapdv". Finding FS_MAGIC and "origin" shows
    // that fh_sb was replaced by the super block read through /snap.
    EXPECT_EQ(fsb_magic(fh_->fh_sb), FS_MAGIC);
    EXPECT_EQ(fname_of(*fh_), "origin");
    EXPECT_STREQ(fh_->fh_mntpt, "/snap");
    EXPECT_GT(fh_->fh_snapfd, 2);
    ASSERT_EQ(fh_->fh_nfsets, 2);
    EXPECT_EQ(fh_->fh_fsetidx[1], 999u);
    const auto reads = snapshot_reads();
    ASSERT_FALSE(reads.empty());
    // Byte 8192 divided by 512 is sector 16.
    EXPECT_EQ(reads[0], "ioctl /snap ZR_ADMIN 52 sector=16 len=8192 -> 8192");
    // A match at position 0 makes this a prefix test: no read used another request number or
    // another path.
    for (const std::string& l : reads) EXPECT_EQ(l.rfind("ioctl /snap ZR_ADMIN 52 ", 0), 0u) << l;

    // A file of the origin, read through the snapshot.
    fset_handle fset{};
    ASSERT_EQ(fset_get(fh_.get(), &fset, nullptr), nullptr);
    std::vector<unsigned char> inode(1024);
    std::uint32_t count = 0;
    ASSERT_EQ(fset_iread(fh_.get(), &fset, 2, inode.data(), 256, &count), nullptr);
    ASSERT_EQ(count, 1u);
    std::vector<unsigned char> data(3000);
    ASSERT_EQ(fs_readi(fh_.get(), inode.data(), 0, 0, data.data(), 3000), 3000);
    EXPECT_EQ(data, pattern(3000));

    const std::vector<unsigned char> block(1024, 1);
    ASSERT_EQ(fs_bseek(fh_.get(), 0, 0, 0), 0u);
    EXPECT_EQ(fs_bwrite(fh_.get(), block.data(), 1024), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(fs_write(fh_.get(), block.data(), 1024), -1);
    EXPECT_EQ(errno, EROFS);
}

TEST_F(snapshot_open_test, a_refused_64_bit_read_falls_back_for_fs_read_only) {
    make_devices();
    mount_snapshot();
    // The rule refuses request 52 alone; request 1 on the same mount point still answers.
    sim({"fail", "ZR_ADMIN:52", "/snap", "EINVAL"});
    ASSERT_EQ(open_text("/dev/zr/rdsk/dg1/snap", full), "") << err_;
    EXPECT_EQ(fname_of(*fh_), "origin");
    auto reads = snapshot_reads();
    ASSERT_GE(reads.size(), 2u);
    EXPECT_EQ(reads[0], "ioctl /snap ZR_ADMIN 52 sector=16 len=8192 -> EINVAL (rule)");
    EXPECT_EQ(reads[1], "ioctl /snap ZR_ADMIN 1 sector=16 len=8192 -> 8192");

    // fs_read at block 3 of 1024 bytes: sector 6.
    journal_afresh();
    std::vector<unsigned char> buf(1024);
    ASSERT_EQ(fs_read_at(fh_.get(), 3, buf.data(), 1024), 0);
    EXPECT_EQ(snapshot_reads(), (std::vector<std::string>{
                                    "ioctl /snap ZR_ADMIN 52 sector=6 len=1024 -> EINVAL (rule)",
                                    "ioctl /snap ZR_ADMIN 1 sector=6 len=1024 -> 1024"}));
    // The position counts 1024-byte blocks here: block 3 plus the one block read gives 4.
    EXPECT_EQ(fh_->fh_loc.loc_blk, 4u);
    const auto image = origin_->bytes();
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), image.begin() + 3 * 1024));

    // fs_bread asks the 64-bit read alone.
    journal_afresh();
    ASSERT_EQ(fs_bseek(fh_.get(), 0, 6, 0), 6u);
    errno = 0;
    EXPECT_EQ(fs_bread(fh_.get(), buf.data(), 512), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(snapshot_reads(), std::vector<std::string>{
                                    "ioctl /snap ZR_ADMIN 52 sector=6 len=512 -> EINVAL (rule)"});
    // A failed read leaves the position where the seek put it.
    EXPECT_EQ(fh_->fh_loc.loc_blk, 6u);
}

TEST_F(snapshot_open_test, fs_bread_reads_sectors_through_the_snapshot) {
    make_devices();
    mount_snapshot();
    ASSERT_EQ(open_text("/dev/zr/dsk/dg1/snap", full), "") << err_;
    journal_afresh();
    std::vector<unsigned char> buf(1024);
    // Sector 5 is byte 2560, the middle of a 1024-byte block, so the read is shown to go by
    // sectors and not by whole blocks.
    ASSERT_EQ(fs_bseek(fh_.get(), 0, 5, 0), 5u);
    ASSERT_EQ(fs_bread(fh_.get(), buf.data(), 1024), 1024);
    // Here the position counts sectors: 5 plus 1024 / 512 gives 7.
    EXPECT_EQ(fh_->fh_loc.loc_blk, 7u);
    EXPECT_EQ(snapshot_reads(),
              std::vector<std::string>{"ioctl /snap ZR_ADMIN 52 sector=5 len=1024 -> 1024"});
    const auto image = origin_->bytes();
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), image.begin() + 5 * 512));
}

TEST_F(snapshot_open_test, the_super_block_lies_at_byte_8192_also_in_a_larger_block) {
    // With 16384-byte blocks, byte 8192 falls halfway into block 0, so no block number can name
    // it; the read must still ask for sector 16.
    make_devices(16384);
    mount_snapshot();
    ASSERT_EQ(open_text("/dev/zr/dsk/dg1/snap", full), "") << err_;
    EXPECT_EQ(fname_of(*fh_), "origin");
    ASSERT_FALSE(snapshot_reads().empty());
    EXPECT_EQ(snapshot_reads()[0], "ioctl /snap ZR_ADMIN 52 sector=16 len=8192 -> 8192");
}

TEST_F(snapshot_open_test, failures_of_the_snapshot_read) {
    make_devices();
    // Nothing to read through: the snapshot of a device with no image.
    mount_snapshot("ro,snapof=/dev/zr/dsk/dg1/gone");
    // The mount passes as a snapshot, so the open gets as far as reading through it and fails
    // there, with the system's reason added to the text.
    EXPECT_EQ(open_text("/dev/zr/dsk/dg1/snap", full),
              "snapshot read of super-block on /snap (/dev/zr/dsk/dg1/snap) failed: No such device "
              "or address\n");
    EXPECT_EQ(fh_->fh_fd, -1);
    EXPECT_EQ(err_, error("snapshot read of super-block on /snap (/dev/zr/dsk/dg1/snap) failed: "
                          "No such device or address\n"));

    // The view's super block fails the full checks.
    sim({"umount", "/snap"});
    mount_snapshot();
    // Without the third argument that make_devices passes, the changed word no longer agrees with
    // the stored checksum. The snapshot device's own super block is untouched, so the failure
    // below comes from the origin's.
    origin_->set_super_word(0x020, 2048);
    // set_super_word changes the image in memory; the volume shows it once the bytes are loaded
    // again.
    load("/dev/zr/rdsk/dg1/fs1", origin_->bytes());
    EXPECT_EQ(open_text("/dev/zr/dsk/dg1/snap", full), "invalid zrfs super-block checksum\n");
    EXPECT_EQ(fh_->fh_fd, -1);
}

}  // namespace
