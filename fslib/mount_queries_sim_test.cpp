// The mount and snapshot routines in-process on the simulated host, with the
// volumes, slices and mounts made by kestsim as an administrator makes them:
// `kestsim mount` and `mountset` for the mounts and their answers, `fail` for
// a refused request, and the journal for what was asked.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fslib/clone_names.h"
#include "fslib/device_io.h"
#include "fslib/fs_handle_owner.h"
#include "fslib/fs_open.h"
#include "fslib/mount_queries.h"
#include "fslib/snapshot_check.h"
#include "fslib/super_block.h"
#include "host/zrfs_interface.h"
#include "runtime/catalogue.h"
#include "runtime/messages.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/sim_host_fixture.h"
#include "zrfsmake/zrfs_image.h"

namespace {

using kest::zrfsmake::image_desc;
using kest::zrfsmake::zrfs_image;
using opt = std::optional<std::string>;

// Turns a result that the caller must free into a value, so a test can compare it in one
// expression without a leak. A null result becomes nullopt and stays distinct from any text.
opt taken(char* text) {
    if (text == nullptr) return std::nullopt;
    std::string copy = text;
    std::free(text);
    return copy;
}

// The block count of 96 is what the size comparisons in the tests below rest on: a mount that
// answers 97 or 95 is off by one from it.
image_desc described(std::uint32_t version, const std::string& fname) {
    image_desc d;
    d.version = version;
    d.nblocks = 96;
    d.fname = fname;
    d.filesets = {{.index = 999,
                   .flags = 0x10,
                   .files = {{.ino = 2, .data = std::vector<unsigned char>(3000, 0x5A)}}}};
    return d;
}

// Connects the simulated host used in-process with the kestsim runs that change its state. Each
// run rebuilds the in-process host, so a test must not keep a descriptor or handle across a call
// of sim, load or snapshot_devices unless release_handles lets go of it.
class mount_sim_test : public kest::test::sim_host_fixture {
protected:
    void SetUp() override {
        sim_host_fixture::SetUp();
        kest::test::clear_locale();
        kest::catalogue_forget();
        // The program name set here is the one that error() expects in front of each message. The
        // locale and the catalogue are cleared before it, so that the texts do not depend on the
        // environment or an earlier test.
        zr_i18n_setup("/usr/sbin/zrfsdump");
        install_sim_host();
    }

    // kestsim ARGS, which must succeed. The host is made anew afterwards, so
    // that it answers from the state the run left.
    void sim(const std::vector<std::string>& args) {
        const kest::test::process_result r = kestsim(args);
        // Handles are released while the host they were opened on still exists, and only then is
        // it replaced.
        release_handles();
        install_sim_host();
        // Checked after the host has been renewed, so that even a failed run leaves a usable host
        // for the teardown.
        ASSERT_EQ(r.exit_code, 0) << testing::PrintToString(args) << "\n" << r.err;
    }
    // The image written at the start of a node.
    void load(const std::string& node, const zrfs_image& img) {
        // One scratch file serves all loads; each load overwrites it and has kestsim copy it
        // before the next one begins.
        const std::string file = temp_ + "/load.img";
        img.write(file);
        sim({"load", node, file});
    }
    // The origin dg1/fs1, and the snapshot device dg1/snap whose super block
    // has the same geometry under the snapshot magic, of version.
    void snapshot_devices(std::uint32_t version = 4) {
        sim({"volume", "--blank", "dg1", "fs1", "320"});
        sim({"volume", "--blank", "dg1", "snap", "320"});
        // The names in the two super blocks, "origin" and "snapdv", are what later tells a test
        // which device a super block was read from.
        load("/dev/zr/rdsk/dg1/fs1", zrfs_image(described(version, "origin")));
        zrfs_image snap(described(version, "snapdv"));
        // Apart from the name, the magic is what sets the snapshot device apart from its origin,
        // so a geometry comparison between the two succeeds.
        snap.set_super_word(0x000, FS_SNAPMAGIC, true);
        load("/dev/zr/rdsk/dg1/snap", snap);
        const std::vector<unsigned char> bytes = snap.bytes();
        // The super block starts at byte 8192 of the image, which is sector 16 in the journal's
        // requests.
        snap_sb_.assign(bytes.begin() + 8192, bytes.begin() + 8192 + fs_sb_keep);
    }
    std::string journal() const { return read_real("/.sim/journal"); }
    // The journal's lines written since it was `from` bytes long.
    std::vector<std::string> journal_lines(std::size_t from,
                                           const std::string& holding = "") const {
        // A byte offset into the journal is a stable mark because lines are added at its end.
        const std::string text = journal().substr(from);
        std::vector<std::string> out;
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = text.find('\n', at);
            const std::string l = text.substr(at, end - at);
            if (l.find(holding) != std::string::npos) out.push_back(l);
            // A last line without a newline is still taken: substr runs to the end of the text,
            // and at is then set to end the loop.
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    }
    template <class F>
    static std::string stderr_of(F&& f) {
        ::testing::internal::CaptureStderr();
        // Whatever f returns is dropped, so a caller that needs the result assigns it inside f.
        f();
        return ::testing::internal::GetCapturedStderr();
    }
    static std::string error(const std::string& text) { return "UX:zrfs zrfsdump: ERROR: " + text; }

    // Whatever a test keeps open on the host goes before the host does.
    virtual void release_handles() {}

    // The start of the snapshot device's super block, filled by snapshot_devices for tests that
    // build a handle by hand instead of opening the device.
    std::vector<unsigned char> snap_sb_;
};

// One device is mounted twice and a second file system has another type. The device lookup must
// give the first entry, the zrfs lookups must pass over the ufs entry, and the listing must hold
// the device once for each mount.
TEST_F(mount_sim_test, lookups_read_the_mount_table) {
    sim({"volume", "--blank", "dg1", "vol1", "320"});
    sim({"mount", "/dev/zr/dsk/dg1/vol1", "/mnt/a"});
    sim({"mount", "/dev/zr/dsk/dg1/vol1", "/mnt/b"});
    sim({"mount", "--type", "ufs", "/dev/dsk/c0t0d0s0", "/mnt/u"});
    EXPECT_EQ(taken(fs_findmntpt("/dev/zr/dsk/dg1/vol1")), "/mnt/a");
    EXPECT_EQ(taken(fs_findbspec("/mnt/b")), "/dev/zr/dsk/dg1/vol1");
    EXPECT_EQ(taken(fs_findbspec("/mnt/u")), std::nullopt);
    char* slots[4] = {};
    ASSERT_EQ(fs_findmntent(slots, 4), 2);
    EXPECT_EQ(taken(slots[0]), "/dev/zr/dsk/dg1/vol1");
    EXPECT_EQ(taken(slots[1]), "/dev/zr/dsk/dg1/vol1");

    // A malformed line written by hand ends the listing.
    write_real("/etc/mnttab",
               "/dev/zr/dsk/dg1/vol1\t/mnt/a\tzrfs\trw\t1\n"
               "/dev/zr/dsk/dg1/vol2\t/mnt/c\tzrfs\n"
               "/dev/zr/dsk/dg1/vol3\t/mnt/d\tzrfs\trw\t1\n");
    // The second line stops after three fields. The good line before it is still listed, while
    // vol3 behind it is out of reach for the listing and for the lookup by device.
    ASSERT_EQ(fs_findmntent(slots, 4), 1);
    EXPECT_EQ(taken(slots[0]), "/dev/zr/dsk/dg1/vol1");
    EXPECT_EQ(taken(fs_findmntpt("/dev/zr/dsk/dg1/vol3")), std::nullopt);
}

// Covers the three answers: mounted, not mounted or no device, and not to be told.
TEST_F(mount_sim_test, fs_ismounted) {
    sim({"volume", "--blank", "dg1", "vol1", "320"});
    sim({"volume", "--blank", "dg1", "vol2", "320"});
    // A character node outside the usual device directories, for which no block node can be
    // derived, so the answer is -1 and not 0.
    sim({"node", "/dev/rdsk/lone", "c", "32", "5"});
    sim({"mount", "/dev/zr/dsk/dg1/vol1", "/mnt/a"});
    // A special written as it is, not in its canonical form.
    write_real("/etc/mnttab",
               read_real("/etc/mnttab") + "/dev/zr/dsk/dg1//vol2\t/mnt/b\tzrfs\trw\t1\n");
    write_real("/etc/kest/file", "x");
    struct mounted_case {
        const char* path;
        int want;
    } cases[] = {
        {"/dev/zr/dsk/dg1/vol1", 1},
        {"/dev/zr/rdsk/dg1/vol1", 1},
        {"/dev/zr/dsk/dg1//vol2", 1},
        {"/dev/zr/dsk/dg1/vol2", 0},
        {"/dev/null", 0},
        {"/dev/zero", 0},
        {"/etc/kest/file", 0},
        {"/etc/kest", 0},
        {"/etc/none", -1},
        {"/dev/rdsk/lone", -1},
    };
    // The entry for dg1//vol2 is matched as plain text: the same spelling gives 1, the tidy
    // spelling dg1/vol2 gives 0. A regular file and a directory give 0, a missing path -1.
    for (const mounted_case& c : cases) EXPECT_EQ(fs_ismounted(c.path), c.want) << c.path;
}

TEST_F(mount_sim_test, fs_find_mntindex_and_extract_mountpoint) {
    sim({"volume", "--blank", "dg1", "vol1", "320"});
    sim({"mount", "/dev/zr/dsk/dg1/vol1", "/mnt/fs1"});
    sim({"mount", "/dev/zr/dsk/dg1/vol1:ckpt1", "/mnt/ckpt"});
    // Sets what the file system answers when asked for the image ckpt1; the index 1003 is not
    // derived from the name.
    sim({"mountset", "/mnt/ckpt", "image=ckpt1:1003"});
    write_real("/mnt/fs1/dir/file", "");
    struct index_case {
        const char* mntpt;
        int want;
        std::uint32_t index;
    } cases[] = {{"/mnt/fs1", 0, 0}, {"/mnt/ckpt", 0, 1003}, {"/mnt/fs1/dir", -1, 77}};
    for (const index_case& c : cases) {
        // 77 is an index that no case expects from a success, so the subdirectory case shows that
        // a failure leaves the caller's value alone.
        std::uint32_t index = 77;
        EXPECT_EQ(fs_find_mntindex(c.mntpt, &index), c.want) << c.mntpt;
        EXPECT_EQ(index, c.index) << c.mntpt;
    }
    // "/mnt/fs1/" has 9 characters, so the path has 2047, the longest that is accepted. The case
    // with one more d reaches 2048 and is refused, although its mount point is the same.
    const std::string deep = "/mnt/fs1/" + std::string(2047 - 9, 'd');
    struct extract_case {
        std::string path;
        opt want;
    } extracts[] = {
        {"/mnt/fs1/dir/file", "/mnt/fs1"}, {"/mnt/fs1/", "/mnt/fs1"},
        {"/etc/kest", std::nullopt},       {deep, "/mnt/fs1"},
        {deep + "d", std::nullopt},
    };
    for (const extract_case& c : extracts) {
        char* found = nullptr;
        EXPECT_EQ(extract_mountpoint(c.path.c_str(), &found), c.want ? 0 : 1);
        // Cut to 40 characters, as the long paths would otherwise fill the failure message.
        EXPECT_EQ(taken(found), c.want) << c.path.substr(0, 40);
    }
    sim({"umount", "/mnt/fs1"});
    sim({"umount", "/mnt/ckpt"});
    char* found = nullptr;
    // The same path succeeded above, so the mount table decides and not the directories, which
    // need not go away with the mount.
    EXPECT_EQ(extract_mountpoint("/mnt/fs1/dir/file", &found), 1);
    EXPECT_EQ(found, nullptr);
}

// The option's value may be a directory or a block device, and both must lead to the same origin.
// No volume is made for dg1/snap, since the lookup reads its mount entry and examines just the
// value of the option.
TEST_F(mount_sim_test, fs_find_primarybspec_through_a_directory) {
    sim({"volume", "--blank", "dg1", "fs1", "320"});
    sim({"mount", "/dev/zr/dsk/dg1/fs1", "/mnt/fs1"});
    sim({"mount", "/dev/zr/dsk/dg1/snap", "/snap", "ro,snapof=/mnt/fs1"});
    sim({"mount", "/dev/zr/dsk/dg1/snap", "/snap2", "snapof=/dev/zr/dsk/dg1/fs1"});
    EXPECT_EQ(taken(fs_find_primarybspec("/snap")), "/dev/zr/dsk/dg1/fs1");
    EXPECT_EQ(taken(fs_find_primarybspec("/snap2")), "/dev/zr/dsk/dg1/fs1");
    // A mount without the snapof option is not a snapshot and has no primary device.
    EXPECT_EQ(taken(fs_find_primarybspec("/mnt/fs1")), std::nullopt);
}

// An image name counts as one when the device before the colon exists: for dg1/none the answer is
// 0, with a message when report is set.
TEST_F(mount_sim_test, fs_is_clonedev) {
    sim({"volume", "--blank", "dg1", "vol1", "320"});
    struct clone_case {
        std::string name;
        int report, want;
        std::string err;
    } cases[] = {
        {"/dev/zr/dsk/dg1/vol1:ckpt1", 0, 1, ""},
        {"/dev/zr/dsk/dg1/vol1:ckpt1", 1, 1,
         error("Operation not supported on Retained Image object /dev/zr/dsk/dg1/vol1:ckpt1\n")},
        {"/dev/zr/dsk/dg1/vol1", 1, 0, ""},
        {"/dev/zr/dsk/dg1/none:ckpt1", 1, 0,
         error("Cannot access /dev/zr/dsk/dg1/none: No such file or directory\n")},
    };
    for (const clone_case& c : cases) {
        // The routine takes a writable name, so each case hands it a private, null-terminated
        // copy.
        std::vector<char> name(c.name.begin(), c.name.end());
        name.push_back('\0');
        int got = -1;
        EXPECT_EQ(stderr_of([&] { got = fs_is_clonedev(name.data(), c.report); }), c.err);
        EXPECT_EQ(got, c.want) << c.name;
        // The message for dg1/none shows the name without its suffix, yet the caller's text must
        // be whole again on return.
        EXPECT_EQ(std::string(name.data()), c.name);
    }
}

// The wanted texts still hold their %s, because the routine returns the format and leaves the
// filling in to its caller. Each case spoils one property of a good mount, so the text shows which
// check refused it.
TEST_F(mount_sim_test, fs_cksnapmnt_names_the_check_that_fails) {
    // Version 1 is chosen because the case files=1 needs a layout whose inode count is compared;
    // version 4 has no such comparison.
    snapshot_devices(1);
    const char* mismatch = "special file %s doesn't match file system %s";
    const std::string blocks = std::to_string(96);
    struct snap_case {
        std::vector<std::string> set;  // mountset NAME=VALUE
        const char* want;
    } cases[] = {
        {{}, nullptr},
        {{"fsopt=0"}, "file system %s is not a snapshot!"},
        {{"basetype=ufs"}, "snapshot mountpoint %s is not a zrfs file system"},
        {{"blocks=97"}, mismatch},
        {{"blocks=" + std::to_string((std::uint64_t{1} << 32) + 96)}, mismatch},
        {{"frsize=2048"}, mismatch},
        {{"files=1"}, mismatch},
        {{"fname=zrtesx"}, mismatch},
        {{"fpack=pack02"}, mismatch},
    };
    // The mount is made anew for each case, so a value changed by mountset does not last into the
    // next one.
    for (const snap_case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.set));
        sim({"mount", "/dev/zr/dsk/dg1/snap", "/snap", "ro,snapof=/dev/zr/dsk/dg1/fs1"});
        if (!c.set.empty()) {
            std::vector<std::string> args = {"mountset", "/snap"};
            args.insert(args.end(), c.set.begin(), c.set.end());
            sim(args);
        }
        fs_handle_owner fh;
        // The handle is put together by hand from the parts the check reads, the super block and
        // the mount point, so that no other part of opening a device can fail first.
        std::memcpy(fh->fh_sb, snap_sb_.data(), fs_sb_keep);
        fh->fh_mntpt = strdup("/snap");
        EXPECT_STREQ(fs_cksnapmnt(fh.get()), c.want);
        // The mount point's descriptor stays in the handle even when the check fails, and lies
        // above the three standard streams.
        EXPECT_GT(fh->fh_snapfd, 2);
        fh->fh_flags |= FH_SNAPSHOT;
        // The handle is local and unknown to release_handles, so it must be gone before the next
        // sim call replaces the host.
        fh.reset();
        sim({"umount", "/snap"});
    }
    // The directory stays when nothing is mounted on it any more.
    struct gone_case {
        const char* mntpt;
        const char* want;
    } gone[] = {
        {"/snap", "snapshot mountpoint %s is not a zrfs file system"},
        {"/nowhere", "open of snapshot mountpoint %s failed:"},
    };
    // No super block is copied in here, since both cases are refused before any size is compared.
    for (const gone_case& c : gone) {
        fs_handle_owner fh;
        fh->fh_mntpt = strdup(c.mntpt);
        EXPECT_STREQ(fs_cksnapmnt(fh.get()), c.want);
        // /snap still opens as a plain directory and is refused by its type, so a descriptor is
        // held; /nowhere never opens.
        EXPECT_EQ(fh->fh_snapfd > 0, c.mntpt == std::string("/snap"));
        fh->fh_flags |= FH_SNAPSHOT;
        fh.reset();
    }
}

// The answer is 0 for a device that is the one mounted, 1 for any difference, and -1 when one side
// cannot be examined.
TEST_F(mount_sim_test, fs_ckspecmnt_compares_the_device_with_the_mount) {
    sim({"volume", "--blank", "dg1", "v1", "320"});
    sim({"volume", "--blank", "dg1", "v2", "320"});
    load("/dev/zr/rdsk/dg1/v1", zrfs_image(described(1, "vone")));
    load("/dev/zr/rdsk/dg1/v2", zrfs_image(described(4, "vfour")));
    kest::host_stat other{};
    // The device number of v2 is needed for the case in which v1's mount claims to lie on v2 while
    // its sizes still agree.
    ASSERT_EQ(host().stat("/dev/zr/dsk/dg1/v2", &other), 0);
    struct spec_case {
        const char* device;
        std::vector<std::string> set;
        int want;
    } cases[] = {
        {"/dev/zr/rdsk/dg1/v1", {}, 0},
        {"/dev/zr/rdsk/dg1/v2", {}, 1},  // another device, another minor number
        {"/dev/zr/rdsk/dg1/v1", {"basetype=ufs"}, 1},
        {"/dev/zr/rdsk/dg1/v1", {"blocks=95"}, 1},
        {"/dev/zr/rdsk/dg1/v1", {"frsize=512"}, 1},
        {"/dev/zr/rdsk/dg1/v1", {"files=7"}, 1},
        {"/dev/zr/rdsk/dg1/v1", {"fsid=" + std::to_string(other.rdev)}, 1},
        {"/dev/zr/rdsk/dg1/none", {}, -1},
    };
    for (const spec_case& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + testing::PrintToString(c.set));
        sim({"mount", "/dev/zr/dsk/dg1/v1", "/mnt/v1"});
        if (!c.set.empty()) {
            std::vector<std::string> args = {"mountset", "/mnt/v1"};
            args.insert(args.end(), c.set.begin(), c.set.end());
            sim(args);
        }
        // 2 is none of the three answers, so a call that does not assign its result is noticed.
        int got = 2;
        // The messages are captured just to keep them out of the test's output; they are not
        // compared.
        stderr_of([&] { got = fs_ckspecmnt("/mnt/v1", c.device); });
        EXPECT_EQ(got, c.want);
        sim({"umount", "/mnt/v1"});
    }
    // Version 4 keeps no inode count the mount is compared with.
    sim({"mount", "/dev/zr/dsk/dg1/v2", "/mnt/v2"});
    sim({"mountset", "/mnt/v2", "files=7"});
    // The same files=7 made version 1 differ in the table above.
    EXPECT_EQ(fs_ckspecmnt("/mnt/v2", "/dev/zr/rdsk/dg1/v2"), 0);
    EXPECT_EQ(fs_ckspecmnt("/mnt/none", "/dev/zr/rdsk/dg1/v2"), -1);
}

// Keeps one open handle as a member, so that the tests can look into it after the open. Overriding
// release_handles lets sim close it before the host is replaced.
class snapshot_sim_test : public mount_sim_test {
protected:
    void TearDown() override {
        // The handle must be closed while the host still exists, which the base class's teardown
        // ends.
        release_handles();
        mount_sim_test::TearDown();
    }
    void release_handles() override {
        fh_ = fs_handle_owner();
    }
    std::string open_text(const char* path, std::uint32_t options) {
        // Closes the handle of an earlier open first, so each call starts from a fresh one.
        fh_ = fs_handle_owner();
        const char* failed = nullptr;
        stderr_of([&] { failed = fs_open(fh_.get(), path, 0, options); });
        // Copies the failure text into a string, so it outlasts later calls; success gives an
        // empty one.
        return failed != nullptr ? failed : "";
    }
    std::string fname() const {
        // Takes a fixed 6 characters and does not look for a terminator, which is why the test
        // names are 6 long.
        return std::string(reinterpret_cast<const char*>(fsb_fname(fh_->fh_sb)), 6);
    }
    static constexpr std::uint32_t full = FSO_MAGIC | FSO_VERSION | FSO_FULL;
    fs_handle_owner fh_;
};

// Without a usable mount the full open is refused, with one text when there is no mount and
// another when the mount has no snapof option. FSO_SNAPOK accepts the device itself instead.
TEST_F(snapshot_sim_test, a_snapshot_device_without_its_snapshot_mounted) {
    snapshot_devices();
    EXPECT_EQ(open_text("/dev/zr/dsk/dg1/snap", full),
              "snapshot mountpoint for /dev/zr/dsk/dg1/snap (/dev/zr/dsk/dg1/snap) not found\n");
    sim({"mount", "/dev/zr/dsk/dg1/snap", "/snap", "ro"});
    EXPECT_EQ(open_text("/dev/zr/dsk/dg1/snap", full),
              "mountpoint /snap for /dev/zr/dsk/dg1/snap (/dev/zr/dsk/dg1/snap) not snapshot file "
              "system\n");
    ASSERT_EQ(open_text("/dev/zr/dsk/dg1/snap", full | FSO_SNAPOK), "");
    // The snapshot magic and the device's own name show that the super block came from the device
    // and not from its origin.
    EXPECT_EQ(fsb_magic(fh_->fh_sb), FS_SNAPMAGIC);
    EXPECT_EQ(fname(), "snapdv");
    sim({"umount", "/snap"});
    // With this option the open does not depend on a mount, so it works the same after the
    // unmount.
    ASSERT_EQ(open_text("/dev/zr/dsk/dg1/snap", full | FSO_SNAPOK), "");
    EXPECT_EQ(fname(), "snapdv");
}

// Reading through the mount gives the origin's view: the handle ends up with the ordinary magic
// and the name "origin", though the path opened was the snapshot device.
TEST_F(snapshot_sim_test, a_mounted_snapshot_is_read_through_its_mount_point) {
    snapshot_devices();
    sim({"mount", "/dev/zr/dsk/dg1/snap", "/snap", "ro,snapof=/dev/zr/dsk/dg1/fs1"});
    const std::size_t from = journal().size();
    ASSERT_EQ(open_text("/dev/zr/dsk/dg1/snap", full), "");
    EXPECT_EQ(fsb_magic(fh_->fh_sb), FS_MAGIC);
    EXPECT_EQ(fname(), "origin");
    const auto reads = journal_lines(from, " ZR_ADMIN ");
    ASSERT_FALSE(reads.empty());
    // Sector 16 of 512 bytes is byte 8192, the place of the super block, and the reply is the
    // number of bytes read.
    EXPECT_EQ(reads[0], "ioctl /snap ZR_ADMIN 52 sector=16 len=8192 -> 8192");
    for (const std::string& l : reads) EXPECT_EQ(l.rfind("ioctl /snap ZR_ADMIN 52 ", 0), 0u) << l;
    std::vector<unsigned char> buf(512);
    EXPECT_EQ(fs_bseek(fh_.get(), 0, 0, 0), 0u);
    // The seek succeeds, so the refusal comes from the write itself: a snapshot handle is
    // read-only.
    EXPECT_EQ(fs_bwrite(fh_.get(), buf.data(), 512), -1);
    EXPECT_EQ(errno, EROFS);
}

// Two ways of reading behave differently when command 52 is refused. The reads of the open repeat
// the request with command 1, while fs_bread gives up after the first refusal.
TEST_F(snapshot_sim_test, a_refused_64_bit_read_falls_back_for_fs_read_only) {
    snapshot_devices();
    sim({"mount", "/dev/zr/dsk/dg1/snap", "/snap", "ro,snapof=/dev/zr/dsk/dg1/fs1"});
    sim({"fail", "ZR_ADMIN:52", "/snap", "EINVAL"});
    std::size_t from = journal().size();
    ASSERT_EQ(open_text("/dev/zr/dsk/dg1/snap", full), "");
    EXPECT_EQ(fname(), "origin");
    auto reads = journal_lines(from, " ZR_ADMIN ");
    // At least two lines must exist before they are indexed: the refused request and its
    // repetition for the same sector and length.
    ASSERT_GE(reads.size(), 2u);
    EXPECT_EQ(reads[0].rfind("ioctl /snap ZR_ADMIN 52 ", 0), 0u) << reads[0];
    EXPECT_NE(reads[0].find("-> EINVAL"), std::string::npos) << reads[0];
    EXPECT_EQ(reads[1], "ioctl /snap ZR_ADMIN 1 sector=16 len=8192 -> 8192");

    from = journal().size();
    std::vector<unsigned char> buf(1024);
    ASSERT_EQ(fs_bseek(fh_.get(), 0, 4, 0), 4u);
    EXPECT_EQ(fs_bread(fh_.get(), buf.data(), 1024), -1);
    reads = journal_lines(from, " ZR_ADMIN ");
    // Exactly one request, so fs_bread neither repeats it nor turns to the older command.
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].rfind("ioctl /snap ZR_ADMIN 52 ", 0), 0u) << reads[0];
}

}  // namespace
