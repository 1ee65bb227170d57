// The snapshot mount point check and the mounted-device check, on a test
// machine whose mounts answer from the super block of the device mounted
// there unless a test changes an answer.
#include "fslib/snapshot_check.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fslib/fs_handle_owner.h"
#include "fslib/fs_open.h"
#include "fslib/mounted_device_check.h"
#include "tests/support/fslib_fixture.h"
#include "tests/support/mount_fixture.h"

namespace {

using answers = kest::test::mount_test_host::mount_answers;

// A super block of version, 1024-byte blocks and 64 blocks, 96 inodes, named
// zrtest and pack01.
std::vector<unsigned char> named_super_block(std::uint32_t version) {
    auto sb = kest::test::super_block(version, 1024, 64);
    kest::test::put32(sb, 0x02C, 96);
    std::memcpy(sb.data() + 0x15C, "zrtest", 6);
    std::memcpy(sb.data() + 0x162, "pack01", 6);
    kest::test::seal_super_block(sb.data());
    return sb;
}

// The volume dg1/vol (minor 7) holding a file system of version, mounted at
// /mnt/fs with options.
answers& mounted(kest::test::mount_test_host& h, std::uint32_t version,
                 const std::string& options) {
    h.volume("dg1", "vol", 7);
    h.write_bytes("/dev/zr/rdsk/dg1/vol",
                  kest::test::image_with(named_super_block(version), 1024, 64));
    return h.mount("/dev/zr/dsk/dg1/vol", "/mnt/fs", "zrfs", options);
}

class snapshot_check_test : public kest::test::mount_fixture {};

TEST_F(snapshot_check_test, fs_cksnapmnt_names_the_first_check_that_fails) {
    using host = kest::test::mount_test_host;
    struct snap_case {
        const char* name;
        std::uint32_t version;
        std::function<void(answers&, host&)> change;
        const char* want;  // null: the mount point matches
        const char* mntpt = "/mnt/fs";
    } cases[] = {
        {"matching", 2, [](answers&, host&) {}, nullptr},
        {"version 1", 1, [](answers&, host&) {}, nullptr},
        {"no mount point", 2, [](answers&, host&) {},
         "open of snapshot mountpoint %s failed:", "/mnt/none"},
        {"fstatvfs", 2, [](answers&, host& h) { h.fail("fstatvfs", EIO); },
         "fstatvfs of snapshot mountpoint %s failed:"},
        {"type", 2, [](answers& a, host&) { a.basetype = "ufs"; },
         "snapshot mountpoint %s is not a zrfs file system"},
        {"ZR_GETFSOPT", 2, [](answers&, host& h) { h.fail("ZR_GETFSOPT", EINVAL); },
         "ZR_GETFSOPT ioctl on snapshot mountpoint %s failed:"},
        {"not a snapshot", 2, [](answers& a, host&) { a.fsopt = 0; },
         "file system %s is not a snapshot!"},
        {"other bits only", 2, [](answers& a, host&) { a.fsopt = 0xFFFFFFF7; },
         "file system %s is not a snapshot!"},
        {"block count", 2, [](answers& a, host&) { a.blocks = 65; },
         "special file %s doesn't match file system %s"},
        {"count of 2^32 more", 2, [](answers& a, host&) { a.blocks += std::uint64_t{1} << 32; },
         "special file %s doesn't match file system %s"},
        {"fragment size", 2, [](answers& a, host&) { a.frsize = 2048; },
         "special file %s doesn't match file system %s"},
        {"inodes on version 1", 1, [](answers& a, host&) { a.files = 95; },
         "special file %s doesn't match file system %s"},
        {"inodes on version 2", 2, [](answers& a, host&) { a.files = 95; }, nullptr},
        {"file-system name", 2, [](answers& a, host&) { a.fname = "zrtesx"; },
         "special file %s doesn't match file system %s"},
        {"shorter name", 2, [](answers& a, host&) { a.fname = "zrtes"; },
         "special file %s doesn't match file system %s"},
        {"pack name", 2, [](answers& a, host&) { a.fpack = "pack02"; },
         "special file %s doesn't match file system %s"},
    };
    for (const snap_case& c : cases) {
        SCOPED_TRACE(c.name);
        host h(dir_.path() + "/" + std::to_string(&c - cases));
        kest::set_host(&h);
        answers& a = mounted(h, c.version, "ro,snapof=/dev/zr/dsk/dg1/origin");
        c.change(a, h);
        fs_handle_owner fh;
        const auto sb = named_super_block(c.version);
        std::memcpy(fh->fh_sb, sb.data(), fs_sb_keep);
        fh->fh_mntpt = strdup(c.mntpt);
        const std::string err = stderr_of([&] {
            const char* got = fs_cksnapmnt(fh.get());
            EXPECT_STREQ(got, c.want);
        });
        EXPECT_EQ(err, "");
        if (c.mntpt != std::string("/mnt/fs")) {
            EXPECT_EQ(fh->fh_snapfd, -1);
        } else {
            EXPECT_GT(fh->fh_snapfd, 2);
        }
        fh->fh_flags |= FH_SNAPSHOT;
        fh.reset();
        EXPECT_EQ(h.open_descriptors(), 0);
        kest::set_host(&host_);
    }
}

// A mount point that the table names but that is a FIFO by now is refused
// at once, not waited on: the check runs in a child that an alarm ends.
TEST_F(snapshot_check_test, fs_cksnapmnt_does_not_wait_on_a_fifo) {
    mounted(host_, 2, "ro,snapof=/dev/zr/dsk/dg1/origin");
    std::filesystem::create_directories(host_.real("/mnt"));
    ASSERT_EQ(::mkfifo(host_.real("/mnt/fifo").c_str(), 0600), 0);
    EXPECT_EXIT(
        {
            ::alarm(10);
            fs_handle_owner fh;
            const auto sb = named_super_block(2);
            std::memcpy(fh->fh_sb, sb.data(), fs_sb_keep);
            fh->fh_mntpt = strdup("/mnt/fifo");
            const char* got = fs_cksnapmnt(fh.get());
            std::exit(got != nullptr &&
                              std::string(got) == "snapshot mountpoint %s is not a zrfs file system"
                          ? 0
                          : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // The descriptor kept for the snapshot's reads blocks.
    fs_handle_owner fh;
    const auto sb = named_super_block(2);
    std::memcpy(fh->fh_sb, sb.data(), fs_sb_keep);
    fh->fh_mntpt = strdup("/mnt/fs");
    ASSERT_EQ(fs_cksnapmnt(fh.get()), nullptr);
    const int status = ::fcntl(fh->fh_snapfd, F_GETFL);
    ASSERT_GE(status, 0);
    EXPECT_EQ(status & O_NONBLOCK, 0);
    fh->fh_flags |= FH_SNAPSHOT;
    fh.reset();
}

TEST_F(snapshot_check_test, fs_ckspecmnt_compares_the_device_with_the_mount) {
    using host = kest::test::mount_test_host;
    struct spec_case {
        const char* name;
        std::uint32_t version;
        std::function<void(answers&, host&)> change;
        int want;
        std::string err = "";
        const char* device = "/dev/zr/rdsk/dg1/vol";
        const char* mntpt = "/mnt/fs";
    } cases[] = {
        {"the device mounted there", 2, [](answers&, host&) {}, 0},
        {"version 1", 1, [](answers&, host&) {}, 0},
        {"another type", 2, [](answers& a, host&) { a.basetype = "ufs"; }, 1},
        {"block count", 2, [](answers& a, host&) { a.blocks = 63; }, 1},
        {"count of 2^32 more", 2, [](answers& a, host&) { a.blocks += std::uint64_t{1} << 32; }, 1},
        {"fragment size", 2, [](answers& a, host&) { a.frsize = 512; }, 1},
        {"inodes on version 1", 1, [](answers& a, host&) { a.files = 97; }, 1},
        {"inodes on version 2", 2, [](answers& a, host&) { a.files = 97; }, 0},
        {"minor number", 2, [](answers& a, host&) { a.fsid = kest::host::dev_make(271, 8); }, 1},
        {"major number", 2, [](answers& a, host&) { a.fsid = kest::host::dev_make(99, 7); }, 0},
        {"no zrfs magic", 2,
         [](answers&, host& h) {
             h.write_bytes("/dev/zr/rdsk/dg1/vol", std::vector<unsigned char>(16384, 0));
         },
         1, kest::test::mount_fixture::error("not a valid zrfs file system\n")},
        {"device missing", 2, [](answers&, host&) {}, -1,
         kest::test::mount_fixture::error(
             "Cannot access /dev/zr/rdsk/dg1/none: No such file or directory\n"),
         "/dev/zr/rdsk/dg1/none"},
        {"block device", 2, [](answers&, host&) {}, -1,
         kest::test::mount_fixture::error("/dev/zr/dsk/dg1/vol wrong file type\n"),
         "/dev/zr/dsk/dg1/vol"},
        // The node is judged by what opened: a character name that opens
        // as another kind of node is no character device.
        {"opens as a block node", 2,
         [](answers&, host& h) { h.opens_as("/dev/zr/rdsk/dg1/vol", kest::type_blk); }, -1,
         kest::test::mount_fixture::error("/dev/zr/rdsk/dg1/vol wrong file type\n")},
        {"opens as a FIFO", 2,
         [](answers&, host& h) { h.opens_as("/dev/zr/rdsk/dg1/vol", kest::type_fifo); }, -1,
         kest::test::mount_fixture::error("/dev/zr/rdsk/dg1/vol wrong file type\n")},
        {"opens as a regular file", 2,
         [](answers&, host& h) { h.opens_as("/dev/zr/rdsk/dg1/vol", kest::type_reg); }, -1,
         kest::test::mount_fixture::error("/dev/zr/rdsk/dg1/vol wrong file type\n")},
        {"a block name that opens as a character node", 2,
         [](answers&, host& h) { h.opens_as("/dev/zr/dsk/dg1/vol", kest::type_chr); }, 0, "",
         "/dev/zr/dsk/dg1/vol"},
        {"device too short", 2,
         [](answers&, host& h) {
             std::filesystem::resize_file(h.bytes_of("/dev/zr/rdsk/dg1/vol"), 16383);
         },
         -1},
        {"mount point missing", 2, [](answers&, host&) {}, -1, "", "/dev/zr/rdsk/dg1/vol",
         "/mnt/none"},
    };
    for (const spec_case& c : cases) {
        SCOPED_TRACE(c.name);
        host h(dir_.path() + "/" + std::to_string(&c - cases));
        kest::set_host(&h);
        answers& a = mounted(h, c.version, "rw");
        c.change(a, h);
        int got = 2;
        EXPECT_EQ(stderr_of([&] { got = fs_ckspecmnt(c.mntpt, c.device); }), c.err);
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(h.open_descriptors(), 0);
        kest::set_host(&host_);
    }
}

}  // namespace
