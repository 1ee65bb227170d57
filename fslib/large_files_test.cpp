// The large-file-system check and request on a simulated host: file systems of
// chosen layout, block size and block count on a volume (its capability set
// with `kestsim volcap`), a raw path and a disk slice.
#include "fslib/large_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "host/zrfs_interface.h"
#include "tests/support/mount_fixture.h"
#include "zrfsmake/zrfs_image.h"

namespace {

// A file system of version and block size claiming nblocks blocks (the image
// itself is small: only the super block's count is large).
std::vector<unsigned char> file_system(std::uint32_t version, std::uint32_t block_size,
                                       std::uint32_t nblocks) {
    kest::zrfsmake::image_desc d;
    d.version = version;
    d.block_size = block_size;
    // The image that is really laid out stays small: 64 blocks of 1024 bytes make 64 KiB, 16
    // blocks of 8192 bytes make 128 KiB.
    d.nblocks = block_size == 1024 ? 64 : 16;
    d.filesets = {{.index = 999}};
    kest::zrfsmake::zrfs_image img(d);
    // The claimed count goes in after the image has been built, so the builder never has to lay
    // out nblocks blocks. It must stay after the constructor, which works from d.nblocks.
    img.set_super_word(0x024, nblocks, true);
    return img.bytes();
}

// The largest count that still fits in 2^31 - 1 sectors of 512 bytes. A 1 KiB block is 2 sectors,
// so this count gives 2147483646 sectors and one block more gives 2147483648.
constexpr std::uint32_t limit_1k = 1073741823;
// The same limit for 8 KiB blocks of 16 sectors: 134217727 blocks give 2147483632 sectors, and one
// more gives exactly 2^31.
constexpr std::uint32_t limit_8k = 134217727;

// Gives each test a capable volume dg1/vol1 and a plain slice, both blank until a test loads an
// image. A test that runs several cases calls undo_case between them, so that one case's failures
// and capability setting do not reach the next.
class large_files_test : public kest::test::mount_fixture {
protected:
    void SetUp() override {
        mount_fixture::SetUp();
        sim({"volume", "--blank", "dg1", "vol1", "320"});
        capable(true);
        sim({"slice", "--blank", "c0t0d0s4", "1000"});
    }
    void TearDown() override {
        // Checked before the base class takes the host down, while the double can still be asked.
        // A descriptor left open by a failure path of the code under test shows up here.
        EXPECT_EQ(double_->open_descriptors(), 0);
        mount_fixture::TearDown();
    }
    void capable(bool on) { sim({"volcap", "dg1", "vol1", on ? "1" : "0"}); }
    // What a case changed, undone.
    void undo_case() {
        capable(true);
        sim({"fail", "--clear"});
        // The descriptor count has to be read before renew_double, since a new double would no
        // longer know what the old one left open.
        EXPECT_EQ(double_->open_descriptors(), 0);
        renew_double();
    }
};

// Each case pairs a claimed size with one change to the host. The result and needed are checked
// apart, because they differ: an incapable volume above the limit gives 1 with needed 1, a capable
// one gives 0 with needed 1, and an unreadable file system gives 1 with needed 0.
TEST_F(large_files_test, check_largefs_requires_a_capable_volume_above_the_limit) {
    const std::string unsupported = "layout is not supported on this version of ZrVM: ";
    struct largefs_case {
        const char* name;
        std::uint32_t version, block_size, nblocks;
        std::function<void()> change;
        int want, needed;
        std::string err;
        // Most cases ask about the volume, so the path comes last with a default and is written
        // out just for the raw path and the slice.
        const char* path = "/dev/zr/dsk/dg1/vol1";
    } cases[] = {
        {"1k at the limit", 5, 1024, limit_1k, [] {}, 0, 0, ""},
        {"1k above", 5, 1024, limit_1k + 1, [] {}, 0, 1, ""},
        {"8k at the limit", 5, 8192, limit_8k, [] {}, 0, 0, ""},
        {"8k above", 5, 8192, limit_8k + 1, [] {}, 0, 1, ""},
        {"largest count", 5, 8192, 0xFFFFFFFF, [] {}, 0, 1, ""},
        {"version 4 above", 4, 1024, limit_1k + 1,
         [this] { capable(false); }, 0, 0, ""},
        {"bit clear", 5, 1024, limit_1k + 1,
         [this] { capable(false); }, 1, 1,
         error(unsupported + "\"/dev/zr/dsk/dg1/vol1\"\n")},
        {"capability request fails", 5, 1024, limit_1k + 1,
         [this] { sim({"fail", "ZRVM_CAPS", "EINVAL"}); }, 1, 1,
         error(unsupported + "/dev/zr/dsk/dg1/vol1\n")},
        {"bit clear below the limit", 5, 1024, limit_1k,
         [this] { capable(false); }, 0, 0, ""},
        {"raw path", 5, 1024, limit_1k + 1, [] {}, 1, 1,
         error("could not convert /dev/zr/rdsk/dg1/vol1 to raw device\n"), "/dev/zr/rdsk/dg1/vol1"},
        {"slice", 5, 1024, limit_1k + 1, [] {}, 1, 1,
         error("layout 5 is not supported on non ZrVM devices: /dev/dsk/c0t0d0s4\n"),
         "/dev/dsk/c0t0d0s4"},
        // The open of fs_open takes the raw node first; the check's fails.
        {"raw node does not open", 5, 1024, limit_1k + 1,
         [this] { double_->fail_open("/dev/zr/rdsk/dg1/vol1", EIO, 1, 1); }, 1, 1,
         error("open on /dev/zr/rdsk/dg1/vol1 failed\n")},
        {"no file system", 5, 1024, 0,
         [this] { load("/dev/zr/rdsk/dg1/vol1", std::vector<unsigned char>(16384, 0)); },
         1, 0, error("not a valid zrfs file system\n")},
    };
    for (const largefs_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same image goes on the volume and on the slice, which leaves the path as the sole
        // difference between those cases.
        const auto bytes = file_system(c.version, c.block_size, c.nblocks);
        load("/dev/zr/rdsk/dg1/vol1", bytes);
        load("/dev/rdsk/c0t0d0s4", bytes);
        // Runs after the loads, because the case without a file system overwrites the volume's
        // image with zeros.
        c.change();
        // 7 is neither of the two answers, so a needed that the check leaves unwritten fails the
        // comparison below.
        int needed = 7;
        int got = -1;
        EXPECT_EQ(stderr_of([&] { got = check_largefs(c.path, &needed); }), c.err);
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(needed, c.needed);
        undo_case();
    }
}

// Here the first open of the raw node fails, the one made by fs_open, so the message carries the
// system's error text. In the table above that open succeeds and a later one fails, with a
// different message.
TEST_F(large_files_test, a_file_system_that_does_not_open_is_not_used) {
    load("/dev/zr/rdsk/dg1/vol1", file_system(5, 1024, limit_1k + 1));
    double_->fail_open("/dev/zr/rdsk/dg1/vol1", EIO, 1);
    int needed = 0;
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(check_largefs("/dev/zr/dsk/dg1/vol1", &needed), 1); }),
              error("Cannot open /dev/zr/rdsk/dg1/vol1: Input/output error\n"));
    // Without a super block there is no size to judge, so needed must not have become 1.
    EXPECT_EQ(needed, 0);
}

// The request passes on what the volume answers without judging it: a volume with the capability
// bit clear still gives 0. A failure of the conversion, the open, the capability request or the
// portal request each gives 1 with its own text.
TEST_F(large_files_test, do_largefs_hands_the_capabilities_to_the_portal) {
    struct request_case {
        const char* name;
        std::function<void()> change;
        int want;
        std::string err;
        const char* path = "/dev/zr/dsk/dg1/vol1";
    } cases[] = {
        {"asked", [] {}, 0, ""},
        {"bit not examined", [this] { capable(false); }, 0, ""},
        {"capability request fails", [this] { sim({"fail", "ZRVM_CAPS", "ENOTTY"}); }, 1,
         error("layout is not supported on this version of ZrVM: \"/dev/zr/dsk/dg1/vol1\"\n")},
        {"slice", [] {}, 1,
         error("layout is not supported on this version of ZrVM: \"/dev/dsk/c0t0d0s4\"\n"),
         "/dev/dsk/c0t0d0s4"},
        {"raw path", [] {}, 1,
         error("could not convert /dev/zr/rdsk/dg1/vol1 to raw device\n"), "/dev/zr/rdsk/dg1/vol1"},
        {"raw node does not open", [this] { double_->fail_open("/dev/zr/rdsk/dg1/vol1", ENXIO); },
         1, error("open on /dev/zr/rdsk/dg1/vol1 failed\n")},
        {"portal request fails", [this] { sim({"fail", "ZRPORTAL:53", "EIO"}); }, 1,
         error("ioctl failed\n")},
    };
    for (const request_case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        // Taken after the change, so that the lines compared below are those of the call alone.
        const std::size_t from = journal().size();
        int got = -1;
        EXPECT_EQ(stderr_of([&] { got = do_largefs(c.path); }), c.err);
        EXPECT_EQ(got, c.want);
        if (c.want == 0) {
            // The order matters as well as the content: the volume's capabilities must have been
            // fetched before the portal is asked, since they are what is handed over.
            EXPECT_EQ(journal_since(from),
                      (std::vector<std::string>{"ioctl /dev/zr/rdsk/dg1/vol1 ZRVM_CAPS -> 0",
                                                "ioctl /dev/zrportal ZRPORTAL 53 -> 0"}));
        }
        undo_case();
    }

    // Without the portal node.
    sim({"rm", zrportal_path});
    // The volume is in order here, and the message names the portal node rather than the volume.
    EXPECT_EQ(stderr_of([] { EXPECT_EQ(do_largefs("/dev/zr/dsk/dg1/vol1"), 1); }),
              error("open on /dev/zrportal failed\n"));
}

// The volume is set up so that its plain name would be refused: one block above the limit and the
// capability bit clear. The suffix after the colon is then the one reason for both calls to give
// 0.
TEST_F(large_files_test, a_retained_image_is_left_alone) {
    load("/dev/zr/rdsk/dg1/vol1", file_system(5, 1024, limit_1k + 1));
    capable(false);
    const std::size_t from = journal().size();
    int needed = 7;
    EXPECT_EQ(stderr_of([&] {
                  EXPECT_EQ(check_largefs("/dev/zr/dsk/dg1/vol1:ckpt1", &needed), 0);
                  EXPECT_EQ(do_largefs("/dev/zr/dsk/dg1/vol1:ckpt1"), 0);
              }),
              "");
    // It started at 7, so the early answer for an image name writes needed too.
    EXPECT_EQ(needed, 0);
    // Only the information request of opening the device part.
    EXPECT_EQ(journal_since(from),
              (std::vector<std::string>{"ioctl /dev/zr/rdsk/dg1/vol1 ZRVM_INFO -> 0",
                                        "ioctl /dev/zr/rdsk/dg1/vol1 ZRVM_INFO -> 0"}));
}

}  // namespace
