// Opening a file system from image files (and files the host reports as
// device nodes), and closing the handle.
#include "fslib/fs_open.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>

#include "fslib/device_io.h"
#include "fslib/super_block.h"
#include "tests/support/fslib_fixture.h"

namespace {

using kest::test::put32;

// Each test works on the one handle in fh_, which open_text closes and replaces, so a test can
// open several images in turn. Device nodes are ordinary image files whose reported type is
// changed through host_.report_node.
class fs_open_test : public kest::test::fslib_fixture {
protected:
    void TearDown() override {
        // The handle must be closed by hand, since the unique_ptr would free the struct but not
        // its descriptor or malloc'd texts. fs_close also accepts a handle whose open failed
        // halfway.
        fs_close(fh_.get());
        fslib_fixture::TearDown();
    }
    // An image of 8 blocks of 8192 bytes around sb.
    std::string sb_image(const std::string& name, const std::vector<unsigned char>& sb) {
        return image(name, kest::test::image_with(sb, 8192, 8));
    }
    // fs_open expects a zero-filled handle, which make_unique provides by value-initialising it.
    // Success (null) becomes an empty string, so each result can be compared with the expected
    // text.
    std::string open_text(const std::string& p, int mode, std::uint32_t options) {
        fs_close(fh_.get());
        fh_ = std::make_unique<fs_handle>();
        const char* text = fs_open(fh_.get(), p.c_str(), mode, options);
        return text != nullptr ? text : "";
    }

    std::unique_ptr<fs_handle> fh_ = std::make_unique<fs_handle>();
};

TEST_F(fs_open_test, an_image_file_is_accepted_when_no_kind_is_given) {
    const auto sb = kest::test::super_block(2, 8192);
    const std::string p = sb_image("fs.img", sb);
    ASSERT_EQ(open_text(p, 0, FSO_MAGIC | FSO_VERSION), "");
    EXPECT_EQ(std::memcmp(fh_->fh_sb, sb.data(), fs_sb_keep), 0);
    EXPECT_STREQ(fh_->fh_devname, p.c_str());
    // For a regular file the device open sets neither name. fs_open fills fh_devname itself once
    // the super block has passed its checks, and fh_cdevname stays null.
    EXPECT_EQ(fh_->fh_cdevname, nullptr);
    EXPECT_EQ(fh_->fh_flags, 0u);
    ASSERT_EQ(fh_->fh_ndevs, 1);
    // The device entry shares the handle's descriptor and does not own it: fs_close closes fh_fd
    // only.
    EXPECT_EQ(fh_->fh_devs[0].dev_fd, fh_->fh_fd);
    EXPECT_STREQ(fh_->fh_devs[0].dev_path, p.c_str());
    EXPECT_STREQ(fh_->fh_devs[0].dev_devname, p.c_str());
    EXPECT_EQ(fh_->fh_loc.loc_blk, 0u);
    // Offset 0 with whence 1 asks for the current position without moving it. The last fs_lseek of
    // fs_open has set it to byte 0.
    EXPECT_EQ(host_.lseek(fh_->fh_fd, 0, 1), 0);
}

TEST_F(fs_open_test, only_the_kinds_asked_for_are_accepted) {
    const std::string p = sb_image("fs.img", kest::test::super_block(2, 8192));
    const std::string dev = sb_image("dev", kest::test::super_block(2, 8192));
    host_.report_node(dev, kest::type_chr, 9);
    const std::string wrong = p + " wrong file type\n";
    struct kind_case {
        std::string path;
        std::uint32_t options;
        std::string want;
    };
    // FSO_MAGIC is no kind bit, so alone it allows all three kinds. The directory is refused even
    // then, because kind_of gives 0 for it; the missing path fails earlier, at the stat.
    const kind_case cases[] = {
        {p, FSO_REG | FSO_MAGIC, ""},
        {p, FSO_BLK | FSO_CHR | FSO_MAGIC, wrong},
        {dir_.path(), FSO_MAGIC, dir_.path() + " wrong file type\n"},
        {path("none"), FSO_MAGIC,
         "Cannot access " + path("none") + ": No such file or directory\n"},
        {dev, FSO_CHR | FSO_MAGIC, ""},
        {dev, FSO_REG | FSO_MAGIC, dev + " wrong file type\n"},
    };
    for (const kind_case& c : cases) {
        EXPECT_EQ(open_text(c.path, 0, c.options), c.want) << c.path;
        if (c.want.empty()) {
            EXPECT_GT(fh_->fh_fd, 0) << c.path;
        } else {
            // These refusals come before anything is opened, so fh_fd still has the 0 of the
            // zero-filled handle and not -1.
            EXPECT_LT(fh_->fh_fd, 1) << c.path;
        }
    }
    ASSERT_EQ(open_text(dev, 0, FSO_MAGIC), "");
    EXPECT_STREQ(fh_->fh_cdevname, dev.c_str());
    EXPECT_EQ(fh_->fh_flags, 0u);
}

TEST_F(fs_open_test, a_block_device_is_read_through_its_raw_node) {
    // The block node's own bytes hold no super block: the open succeeds only
    // when it reads the raw node.
    const std::string block = image("img", std::vector<unsigned char>(65536, 0));
    // The raw node is looked for under the block node's name with an r in front: img gives rimg.
    const std::string raw = sb_image("rimg", kest::test::super_block(2, 8192));
    host_.report_node(block, kest::type_blk, 3);
    host_.report_node(raw, kest::type_chr, 3);
    ASSERT_EQ(open_text(block, 0, FSO_MAGIC), "");
    EXPECT_EQ(fh_->fh_flags, FH_RAWDEV);
    EXPECT_STREQ(fh_->fh_devname, block.c_str());
    EXPECT_STREQ(fh_->fh_cdevname, raw.c_str());
    kest::host_stat st{};
    // The qualified calls bypass what host_ reports for the nodes, so the inode numbers show which
    // real file the descriptor refers to.
    ASSERT_EQ(host_.posix_host::fstat(fh_->fh_fd, &st), 0);
    kest::host_stat want{};
    ASSERT_EQ(host_.posix_host::stat(raw.c_str(), &want), 0);
    EXPECT_EQ(st.ino, want.ino);

    const std::string alone = image("lone", std::vector<unsigned char>(65536, 0));
    host_.report_node(alone, kest::type_blk, 4);
    // There is no rlone, so the open fails before it has a descriptor. fh_devname is already
    // copied by then and is released by the next fs_close.
    EXPECT_EQ(open_text(alone, 0, FSO_MAGIC),
              "Cannot deduce character device name for " + alone + "\n");
}

TEST_F(fs_open_test, write_only_opens_read_write) {
    const std::string p = sb_image("fs.img", kest::test::super_block(2, 8192));
    // fs_open_device turns mode 1 into 2, because a write-only descriptor could not read the super
    // block.
    ASSERT_EQ(open_text(p, 1, FSO_MAGIC), "");
    const std::vector<unsigned char> data(512, 0x5A);
    // Sector 40 is byte 20480, beyond the 8192 bytes read for the super block at byte 8192.
    ASSERT_EQ(fs_bseek(fh_.get(), 0, 40, 0), 40u);
    EXPECT_EQ(fs_bwrite(fh_.get(), data.data(), 512), 512);
    EXPECT_EQ(kest::test::read_bytes(p)[40 * 512 + 7], 0x5A);
}

TEST_F(fs_open_test, the_super_block_checks_are_those_asked_for) {
    auto sb = kest::test::super_block(6, 8192);
    const std::string p = sb_image("fs.img", sb);
    EXPECT_EQ(open_text(p, 0, FSO_MAGIC), "");
    EXPECT_EQ(open_text(p, 0, FSO_MAGIC | FSO_VERSION), "unrecognized zrfs version number\n");
    // Here the descriptor was already open, so close_on_failure has closed it and left -1.
    EXPECT_EQ(fh_->fh_fd, -1);
    put32(sb, 0, 0x1234);
    const std::string q = sb_image("bad.img", sb);
    EXPECT_EQ(open_text(q, 0, FSO_MAGIC), "not a valid zrfs file system\n");
    // With no options the wrong magic goes unchecked, and without FSO_FULL no fileset table is
    // read.
    EXPECT_EQ(open_text(q, 0, 0), "");
}

TEST_F(fs_open_test, failed_and_short_super_block_reads_are_reported) {
    auto bytes = kest::test::image_with(kest::test::super_block(2, 8192), 8192, 8);
    // The super block starts at byte 8192, so this leaves 100 bytes of it to read.
    bytes.resize(8192 + 100);
    const std::string p = image("short.img", bytes);
    EXPECT_EQ(open_text(p, 0, FSO_MAGIC),
              "read of super-block on " + p + " failed: 100 bytes read, 8192 expected\n");
    EXPECT_EQ(fh_->fh_fd, -1);
    host_.fail_read(0, EIO);
    // The message is formatted before close_on_failure closes the descriptor, so errno still
    // belongs to the read.
    EXPECT_EQ(open_text(p, 0, FSO_MAGIC),
              "read of super-block on " + p + " failed: Input/output error\n");
}

TEST_F(fs_open_test, a_failed_seek_to_the_super_block_closes_the_descriptor) {
    const std::string p = sb_image("fs.img", kest::test::super_block(2, 8192));
    // The directory iterator's own descriptor is counted in both calls and cancels out.
    const auto open_descriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator{});
    };
    const auto before = open_descriptors();
    host_.fail_seek(0, EIO);
    EXPECT_EQ(open_text(p, 0, FSO_MAGIC), "Cannot open " + p + ": Input/output error\n");
    EXPECT_EQ(fh_->fh_fd, -1);
    // An fh_fd of -1 alone would not show that the descriptor was really closed; the equal count
    // does.
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(fs_open_test, version_1_has_the_one_fileset_999) {
    const std::string p = sb_image("v1.img", kest::test::super_block(1, 8192));
    // The image has no OLT, yet FSO_FULL succeeds: for version 1 load_fileset_indices builds the
    // table in memory.
    ASSERT_EQ(open_text(p, 0, FSO_MAGIC | FSO_VERSION | FSO_FULL), "");
    ASSERT_EQ(fh_->fh_nfsets, 1);
    EXPECT_EQ(fh_->fh_fsetidx[0], 999u);
}

TEST_F(fs_open_test, full_checks_on_version_2_read_the_fileset_indices) {
    // No OLT at block 0: the indices cannot be read.
    const std::string p = sb_image("v2.img", kest::test::super_block(2, 8192));
    EXPECT_EQ(open_text(p, 0, FSO_FULL), "file system on " + p + " has structural damage\n");
    EXPECT_EQ(fh_->fh_fd, -1);
    EXPECT_EQ(fh_->fh_nfsets, 0);
}

TEST_F(fs_open_test, device_only_and_no_open_read_nothing) {
    const std::string p = image("empty", {});
    // FSO_DEVONLY returns before the seek and the read, so even a file of no bytes opens.
    ASSERT_EQ(open_text(p, 0, FSO_DEVONLY), "");
    EXPECT_GE(fh_->fh_fd, 0);
    EXPECT_EQ(host_.reads(), 0);
    // FSO_NOOPEN is tested before the null handle, which is otherwise an internal error.
    EXPECT_EQ(fs_open(nullptr, p.c_str(), 0, FSO_NOOPEN), nullptr);
    EXPECT_STREQ(fs_open(nullptr, p.c_str(), 0, 0), "fs_open: internal error\n");
}

TEST_F(fs_open_test, a_snapshot_device_without_its_mount_point) {
    auto sb = kest::test::super_block(2, 8192);
    put32(sb, 0, FS_SNAPMAGIC);
    // The magic was changed, so the checksums are renewed for the opens with FSO_FULL below.
    kest::test::seal_super_block(sb.data());
    const std::string file = sb_image("snapfile", sb);
    EXPECT_EQ(open_text(file, 0, FSO_MAGIC | FSO_SNAPOK),
              file + " is not a block or character special file\n");

    const std::string dev = sb_image("snapdev", sb);
    host_.report_node(dev, kest::type_chr, 5);
    // The parentheses are empty because no block node name could be derived for this character
    // node.
    EXPECT_EQ(open_text(dev, 0, FSO_FULL), "snapshot mountpoint for " + dev + " () not found\n");
    EXPECT_EQ(fh_->fh_fd, -1);

    // Opened read-write, so that the refused write below is due to FH_SNAPSHOT and not to a
    // read-only descriptor.
    ASSERT_EQ(open_text(dev, 2, FSO_FULL | FSO_SNAPOK), "");
    EXPECT_EQ(fh_->fh_flags & FH_SNAPSHOT, FH_SNAPSHOT);
    EXPECT_EQ(std::memcmp(fh_->fh_sb, sb.data(), fs_sb_keep), 0);
    const std::vector<unsigned char> data(512, 1);
    errno = 0;
    EXPECT_EQ(fs_bwrite(fh_.get(), data.data(), 512), -1);
    EXPECT_EQ(errno, EROFS);
}

TEST_F(fs_open_test, closing_releases_everything_and_closes_the_descriptor) {
    const std::string p = sb_image("fs.img", kest::test::super_block(1, 8192));
    ASSERT_EQ(open_text(p, 0, FSO_FULL), "");
    const int fd = fh_->fh_fd;
    EXPECT_EQ(fs_close(fh_.get()), 0);
    EXPECT_EQ(fh_->fh_fd, -1);
    EXPECT_EQ(fh_->fh_devname, nullptr);
    EXPECT_EQ(fh_->fh_fsetidx, nullptr);
    EXPECT_EQ(fh_->fh_devs, nullptr);
    EXPECT_EQ(fh_->fh_ndevs, 0);
    errno = 0;
    // A second close gives EBADF only while no new descriptor has taken the same number, so
    // nothing is opened in between.
    EXPECT_EQ(host_.close(fd), -1);
    EXPECT_EQ(errno, EBADF);
    // A zero-filled handle that was never opened holds nothing to close.
    fs_handle never{};
    // fs_close closes only descriptors above 0, so the zero in this handle does not close standard
    // input.
    EXPECT_EQ(fs_close(&never), 0);
}

}  // namespace
