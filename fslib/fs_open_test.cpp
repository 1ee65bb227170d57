// Opening a file system from image files (and files the host reports as
// device nodes), and closing the handle.
#include "fslib/fs_open.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>

#include "fslib/device_io.h"
#include "fslib/fs_handle_owner.h"
#include "fslib/super_block.h"
#include "tests/support/fslib_fixture.h"

namespace {

using kest::test::put32;

class fs_open_test : public kest::test::fslib_fixture {
protected:
    void TearDown() override {
        fh_.reset();
        fslib_fixture::TearDown();
    }
    // An image of 8 blocks of 8192 bytes around sb.
    std::string sb_image(const std::string& name, const std::vector<unsigned char>& sb) {
        return image(name, kest::test::image_with(sb, 8192, 8));
    }
    std::string open_text(const std::string& p, int mode, std::uint32_t options) {
        fh_ = fs_handle_owner();
        const char* text = fs_open(fh_.get(), p.c_str(), mode, options);
        return text != nullptr ? text : "";
    }

    fs_handle_owner fh_;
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

// Each failure keeps its own message: a path that is not there cannot be
// accessed, one of a kind not asked for has the wrong file type whether it
// opens or not, and one that is there but will not open cannot be opened.
TEST_F(fs_open_test, a_path_that_does_not_open_is_named_for_why) {
    const std::string p = sb_image("fs.img", kest::test::super_block(2, 8192));
    const std::string locked = sb_image("locked.img", kest::test::super_block(2, 8192));
    host_.fail_open(locked, EACCES);
    const std::string dev = sb_image("dev", kest::test::super_block(2, 8192));
    host_.report_node(dev, kest::type_chr, 9);
    host_.fail_open(dev, ENXIO);
    struct refusal_case {
        std::string path;
        int mode;
        std::uint32_t options;
        std::string want;
    } cases[] = {
        {path("none"), 0, FSO_MAGIC,
         "Cannot access " + path("none") + ": No such file or directory\n"},
        {p + "/below", 0, FSO_MAGIC, "Cannot access " + p + "/below: Not a directory\n"},
        {locked, 0, FSO_MAGIC, "Cannot open " + locked + ": Permission denied\n"},
        {dev, 0, FSO_CHR | FSO_MAGIC, "Cannot open " + dev + ": No such device or address\n"},
        {dev, 0, FSO_REG | FSO_MAGIC, dev + " wrong file type\n"},
        // A directory opens read-only, not read-write; either way it is no device.
        {dir_.path(), 0, FSO_MAGIC, dir_.path() + " wrong file type\n"},
        {dir_.path(), 2, FSO_MAGIC, dir_.path() + " wrong file type\n"},
    };
    for (const refusal_case& c : cases) {
        EXPECT_EQ(open_text(c.path, c.mode, c.options), c.want) << c.path;
        EXPECT_LT(fh_->fh_fd, 1) << c.path;
    }
}

// What is judged is the descriptor opened, never what the name said before:
// a name given to another file between a look at it and the open is taken
// for the file that opened.
TEST_F(fs_open_test, the_kind_is_that_of_the_descriptor_opened) {
    const auto sb = kest::test::super_block(2, 8192);
    // A regular file that opens as a character node, and a character node
    // that opens as a regular file.
    const std::string as_chr = sb_image("as_chr", sb);
    host_.report_opened(as_chr, kest::type_chr, 9);
    const std::string as_reg = sb_image("as_reg", sb);
    host_.report_node(as_reg, kest::type_chr, 9);
    host_.report_opened(as_reg, kest::type_reg);
    // A block node that opens as a FIFO: its raw node is never opened.
    const std::string block_fifo = sb_image("block_fifo", sb);
    host_.report_node(block_fifo, kest::type_blk, 3);
    host_.report_opened(block_fifo, kest::type_fifo);
    const std::string raw_of_fifo = sb_image("rblock_fifo", sb);
    host_.report_node(raw_of_fifo, kest::type_chr, 3);
    // A block node whose raw node opens as a FIFO.
    const std::string block = sb_image("block", sb);
    host_.report_node(block, kest::type_blk, 4);
    const std::string raw = sb_image("rblock", sb);
    host_.report_node(raw, kest::type_chr, 4);
    host_.report_opened(raw, kest::type_fifo);
    struct kind_case {
        std::string path;
        std::uint32_t options;
        std::string want;
        const char* cdevname;  // when it opens
    } cases[] = {
        {as_chr, FSO_REG | FSO_MAGIC, as_chr + " wrong file type\n", nullptr},
        {as_chr, FSO_CHR | FSO_MAGIC, "", as_chr.c_str()},
        {as_reg, FSO_CHR | FSO_MAGIC, as_reg + " wrong file type\n", nullptr},
        {as_reg, FSO_REG | FSO_MAGIC, "", nullptr},
        {block_fifo, FSO_MAGIC, block_fifo + " wrong file type\n", nullptr},
        {block, FSO_MAGIC, raw + " wrong file type\n", nullptr},
    };
    for (const kind_case& c : cases) {
        host_.opens.clear();
        EXPECT_EQ(open_text(c.path, 0, c.options), c.want) << c.path;
        if (!c.want.empty()) {
            EXPECT_LT(fh_->fh_fd, 1) << c.path;
            continue;
        }
        EXPECT_GT(fh_->fh_fd, 0) << c.path;
        EXPECT_EQ(fh_->fh_flags, 0u) << c.path;
        EXPECT_STREQ(fh_->fh_cdevname, c.cdevname) << c.path;
    }
    host_.opens.clear();
    open_text(block_fifo, 0, FSO_MAGIC);
    ASSERT_EQ(host_.opens.size(), 1u);
    EXPECT_EQ(host_.opens[0].first, block_fifo);
}

// Every node is opened without waiting and without becoming the controlling
// terminal, and the descriptor the handle keeps blocks again.
TEST_F(fs_open_test, no_open_waits_and_the_kept_descriptor_blocks) {
    const auto sb = kest::test::super_block(2, 8192);
    const std::string p = sb_image("fs.img", sb);
    const std::string block = image("img", std::vector<unsigned char>(65536, 0));
    const std::string raw = sb_image("rimg", sb);
    host_.report_node(block, kest::type_blk, 3);
    host_.report_node(raw, kest::type_chr, 3);
    for (const std::string& device : {p, block, raw}) {
        for (const int mode : {0, 1}) {
            SCOPED_TRACE(device + " mode " + std::to_string(mode));
            host_.opens.clear();
            ASSERT_EQ(open_text(device, mode, FSO_MAGIC), "");
            ASSERT_FALSE(host_.opens.empty());
            for (const auto& [opened, flags] : host_.opens) {
                EXPECT_EQ(flags & (O_NONBLOCK | O_NOCTTY), O_NONBLOCK | O_NOCTTY) << opened;
            }
            const int status = ::fcntl(fh_->fh_fd, F_GETFL);
            ASSERT_GE(status, 0);
            EXPECT_EQ(status & O_NONBLOCK, 0);
            EXPECT_EQ(status & O_ACCMODE, mode == 0 ? O_RDONLY : O_RDWR);
        }
    }
}

// A FIFO or a socket at the path is refused at once, also when the FIFO is
// renamed onto a path that held an image until just before its open (the
// race of a loop of renames). Each open runs in a child that an alarm ends,
// so an open that waits for a writer fails the test instead of holding it for
// ever.
TEST_F(fs_open_test, a_fifo_or_a_socket_is_refused_at_once) {
    const std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string sock = path("sock");
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    ASSERT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    for (const std::string& p : {fifo, sock}) {
        for (const int mode : {0, 1, 2}) {
            SCOPED_TRACE(p + " mode " + std::to_string(mode));
            const std::string want = p + " wrong file type\n";
            EXPECT_EXIT(
                {
                    ::alarm(10);
                    const bool refused = open_text(p, mode, FSO_MAGIC) == want && fh_->fh_fd < 1;
                    std::exit(refused ? 0 : 1);
                },
                ::testing::ExitedWithCode(0), "");
        }
    }
    ::close(s);

    for (const int mode : {0, 1}) {
        SCOPED_TRACE("renamed in, mode " + std::to_string(mode));
        const std::string img = sb_image("raced.img", kest::test::super_block(2, 8192));
        const std::string raced_fifo = path("raced.fifo");
        ASSERT_EQ(::mkfifo(raced_fifo.c_str(), 0600), 0);
        host_.replace_before_open(img, raced_fifo);
        const std::string want = img + " wrong file type\n";
        EXPECT_EXIT(
            {
                ::alarm(10);
                const bool refused = open_text(img, mode, FSO_MAGIC) == want && fh_->fh_fd < 1;
                std::exit(refused ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
        // The child made the rename; the next round lays out both anew.
        std::filesystem::remove(img);
        std::filesystem::remove(raced_fifo);
    }
}

TEST_F(fs_open_test, a_block_device_is_read_through_its_raw_node) {
    // The block node's own bytes hold no super block: the open succeeds only
    // when it reads the raw node.
    const std::string block = image("img", std::vector<unsigned char>(65536, 0));
    const std::string raw = sb_image("rimg", kest::test::super_block(2, 8192));
    host_.report_node(block, kest::type_blk, 3);
    host_.report_node(raw, kest::type_chr, 3);
    ASSERT_EQ(open_text(block, 0, FSO_MAGIC), "");
    EXPECT_EQ(fh_->fh_flags, FH_RAWDEV);
    EXPECT_STREQ(fh_->fh_devname, block.c_str());
    EXPECT_STREQ(fh_->fh_cdevname, raw.c_str());
    kest::host_stat st{};
    ASSERT_EQ(host_.wrapped().fstat(fh_->fh_fd, &st), 0);
    kest::host_stat want{};
    ASSERT_EQ(host_.wrapped().stat(raw.c_str(), &want), 0);
    EXPECT_EQ(st.ino, want.ino);

    const std::string alone = image("lone", std::vector<unsigned char>(65536, 0));
    host_.report_node(alone, kest::type_blk, 4);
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
    EXPECT_EQ(host_.close(fd), -1);
    EXPECT_EQ(errno, EBADF);
    // A zero-filled handle that was never opened holds nothing to close.
    const fs_handle_owner never;
    ASSERT_TRUE(never);
    EXPECT_EQ(fs_close(never.get()), 0);
}

}  // namespace
