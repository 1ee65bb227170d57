// The snapshot mount point check and the mounted-device check on a simulated
// host, whose mounts answer from the super block of the device mounted there
// unless `kestsim mountset` or a fail rule changes an answer.
#include "fslib/snapshot_check.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fslib/fs_handle_owner.h"
#include "fslib/fs_open.h"
#include "fslib/mounted_device_check.h"
#include "tests/support/fslib_fixture.h"
#include "tests/support/mount_fixture.h"

namespace {

// A super block of version, 1024-byte blocks and 64 blocks, 96 inodes, named
// zrtest and pack01.
std::vector<unsigned char> named_super_block(std::uint32_t version) {
    auto sb = kest::test::super_block(version, 1024, 64);
    // The inode count and the names are patched in before the sealing call, which comes last so
    // that it works on the final bytes.
    kest::test::put32(sb, 0x02C, 96);
    std::memcpy(sb.data() + 0x15C, "zrtest", 6);
    std::memcpy(sb.data() + 0x162, "pack01", 6);
    kest::test::seal_super_block(sb.data());
    return sb;
}

std::vector<unsigned char> named_image(std::uint32_t version) {
    return kest::test::image_with(named_super_block(version), 1024, 64);
}

class snapshot_check_test : public kest::test::mount_fixture {
protected:
    void SetUp() override {
        mount_fixture::SetUp();
        sim({"volume", "--blank", "dg1", "vol", "320"});
    }
    // The volume dg1/vol holding a file system of version, mounted at /mnt/fs
    // with options.
    void mounted(std::uint32_t version, const std::string& options) {
        load("/dev/zr/rdsk/dg1/vol", named_image(version));
        sim({"mount", "/dev/zr/dsk/dg1/vol", "/mnt/fs", options});
    }
    // What a case changed, undone: the mount (which the case may have taken
    // away itself), the fail rules and the double's faults.
    void undo_case() {
        kestsim({"umount", "/mnt/fs"});
        sim({"fail", "--clear"});
        renew_double();
    }
    void mountset(const std::string& word) { sim({"mountset", "/mnt/fs", word}); }
};

TEST_F(snapshot_check_test, fs_cksnapmnt_names_the_first_check_that_fails) {
    const char* mismatch = "special file %s doesn't match file system %s";
    struct snap_case {
        const char* name;
        std::uint32_t version;
        std::function<void()> change;
        const char* want;  // null: the mount point matches
        const char* mntpt = "/mnt/fs";
    } cases[] = {
        {"matching", 2, [] {}, nullptr},
        {"version 1", 1, [] {}, nullptr},
        {"no mount point", 2, [] {}, "open of snapshot mountpoint %s failed:", "/mnt/none"},
        {"fstatvfs", 2, [this] { double_->fstatvfs_errno = EIO; },
         "fstatvfs of snapshot mountpoint %s failed:"},
        {"type", 2, [this] { mountset("basetype=ufs"); },
         "snapshot mountpoint %s is not a zrfs file system"},
        // The directory stays when nothing is mounted on it any more.
        {"unmounted", 2, [this] { sim({"umount", "/mnt/fs"}); },
         "snapshot mountpoint %s is not a zrfs file system"},
        {"ZR_GETFSOPT", 2, [this] { sim({"fail", "ZR_GETFSOPT", "/mnt/fs", "EINVAL"}); },
         "ZR_GETFSOPT ioctl on snapshot mountpoint %s failed:"},
        {"not a snapshot", 2, [this] { mountset("fsopt=0"); }, "file system %s is not a snapshot!"},
        {"other bits only", 2, [this] { mountset("fsopt=" + std::to_string(0xFFFFFFF7u)); },
         "file system %s is not a snapshot!"},
        {"block count", 2, [this] { mountset("blocks=65"); }, mismatch},
        {"count of 2^32 more", 2,
         [this] { mountset("blocks=" + std::to_string((std::uint64_t{1} << 32) + 64)); },
         mismatch},
        {"fragment size", 2, [this] { mountset("frsize=2048"); }, mismatch},
        {"inodes on version 1", 1, [this] { mountset("files=95"); }, mismatch},
        {"inodes on version 2", 2, [this] { mountset("files=95"); }, nullptr},
        {"file-system name", 2, [this] { mountset("fname=zrtesx"); }, mismatch},
        {"shorter name", 2, [this] { mountset("fname=zrtes"); }, mismatch},
        {"pack name", 2, [this] { mountset("fpack=pack02"); }, mismatch},
    };
    for (const snap_case& c : cases) {
        SCOPED_TRACE(c.name);
        mounted(c.version, "ro,snapof=/dev/zr/dsk/dg1/origin");
        c.change();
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
        EXPECT_EQ(double_->open_descriptors(), 0);
        undo_case();
    }
}

// A mount point that the table names but that is a FIFO by now is refused
// at once, not waited on: the check runs in a child that an alarm ends.
TEST_F(snapshot_check_test, fs_cksnapmnt_does_not_wait_on_a_fifo) {
    mounted(2, "ro,snapof=/dev/zr/dsk/dg1/origin");
    ASSERT_EQ(::mkfifo(real("/mnt/fifo").c_str(), 0600), 0);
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
    const kest::devno_t vol = rdev("/dev/zr/rdsk/dg1/vol");
    // Another volume holding the same file system: the minor number differs.
    sim({"volume", "--blank", "dg1", "other", "320"});
    load("/dev/zr/rdsk/dg1/other", named_image(2));
    // A volume too short for the bytes the check reads.
    sim({"volume", "--blank", "dg1", "short", "31"});
    const auto image = named_image(2);
    load("/dev/zr/rdsk/dg1/short", std::vector<unsigned char>(image.begin(), image.begin() + 31 * 512));
    const std::string wrong_type = error("/dev/zr/rdsk/dg1/vol wrong file type\n");
    using kest::host;
    struct spec_case {
        const char* name;
        std::uint32_t version;
        std::function<void()> change;
        int want;
        std::string err = "";
        const char* device = "/dev/zr/rdsk/dg1/vol";
        const char* mntpt = "/mnt/fs";
    } cases[] = {
        {"the device mounted there", 2, [] {}, 0},
        {"version 1", 1, [] {}, 0},
        {"another type", 2, [this] { mountset("basetype=ufs"); }, 1},
        {"block count", 2, [this] { mountset("blocks=63"); }, 1},
        {"count of 2^32 more", 2,
         [this] { mountset("blocks=" + std::to_string((std::uint64_t{1} << 32) + 64)); }, 1},
        {"fragment size", 2, [this] { mountset("frsize=512"); }, 1},
        {"inodes on version 1", 1, [this] { mountset("files=97"); }, 1},
        {"inodes on version 2", 2, [this] { mountset("files=97"); }, 0},
        {"inodes on version 4", 4, [this] { mountset("files=97"); }, 0},
        {"minor number", 2,
         [&] {
             mountset("fsid=" + std::to_string(host::dev_make(host::dev_major(vol),
                                                              host::dev_minor(vol) + 1)));
         },
         1},
        {"major number", 2,
         [&] { mountset("fsid=" + std::to_string(host::dev_make(99, host::dev_minor(vol)))); }, 0},
        {"another device", 2, [] {}, 1, "", "/dev/zr/rdsk/dg1/other"},
        {"no zrfs magic", 2,
         [this] { load("/dev/zr/rdsk/dg1/vol", std::vector<unsigned char>(16384, 0)); }, 1,
         error("not a valid zrfs file system\n")},
        {"device missing", 2, [] {}, -1,
         error("Cannot access /dev/zr/rdsk/dg1/none: No such file or directory\n"),
         "/dev/zr/rdsk/dg1/none"},
        {"block device", 2, [] {}, -1, error("/dev/zr/dsk/dg1/vol wrong file type\n"),
         "/dev/zr/dsk/dg1/vol"},
        // The node is judged by what opened: a character name that opens
        // as another kind of node is no character device.
        {"opens as a block node", 2,
         [this] { double_->opens_as("/dev/zr/rdsk/dg1/vol", kest::type_blk); }, -1, wrong_type},
        {"opens as a FIFO", 2,
         [this] { double_->opens_as("/dev/zr/rdsk/dg1/vol", kest::type_fifo); }, -1, wrong_type},
        {"opens as a regular file", 2,
         [this] { double_->opens_as("/dev/zr/rdsk/dg1/vol", kest::type_reg); }, -1, wrong_type},
        {"a block name that opens as a character node", 2,
         [this] { double_->opens_as("/dev/zr/dsk/dg1/vol", kest::type_chr); }, 0, "",
         "/dev/zr/dsk/dg1/vol"},
        {"device too short", 2, [] {}, -1, "", "/dev/zr/rdsk/dg1/short"},
        {"mount point missing", 2, [] {}, -1, "", "/dev/zr/rdsk/dg1/vol", "/mnt/none"},
    };
    for (const spec_case& c : cases) {
        SCOPED_TRACE(c.name);
        mounted(c.version, "rw");
        c.change();
        int got = 2;
        EXPECT_EQ(stderr_of([&] { got = fs_ckspecmnt(c.mntpt, c.device); }), c.err);
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(double_->open_descriptors(), 0);
        undo_case();
    }
}

}  // namespace
