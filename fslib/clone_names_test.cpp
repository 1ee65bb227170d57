// Recognising Retained Image names on a simulated host.
#include "fslib/clone_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/mount_fixture.h"

namespace {

// Both tests share one volume and one ordinary file; no image is created here, since a name is
// judged by whether its device part opens.
class clone_names_test : public kest::test::mount_fixture {
protected:
    void SetUp() override {
        mount_fixture::SetUp();
        sim({"volume", "--blank", "dg1", "vol1", "320"});
        // This file exists but is neither a block nor a character device, so its case fails on
        // type rather than on a missing path.
        write_real("/images/plain", "x");
    }
};

TEST_F(clone_names_test, fs_is_clonedev_opens_the_device_part) {
    // The message carries the whole name because fs_is_clonedev puts the colon back before it
    // reports.
    const std::string refused =
        error("Operation not supported on Retained Image object /dev/zr/dsk/dg1/vol1:ckpt1\n");
    struct clone_case {
        std::string name;
        // Gates only the refusal message: the vol1:a:b case passes 0 and still expects the error
        // from the failed open.
        int report;
        int want;
        std::string err;
    } cases[] = {
        {"/dev/zr/dsk/dg1/vol1:ckpt1", 0, 1, ""},
        {"/dev/zr/dsk/dg1/vol1:ckpt1", 1, 1, refused},
        {"/dev/zr/rdsk/dg1/vol1:ckpt1", 0, 1, ""},
        // The last colon separates the image's name.
        {"/dev/zr/rdsk/dg1/vol1:a:b", 0, 0,
         error("Cannot access /dev/zr/rdsk/dg1/vol1:a: No such file or directory\n")},
        {"/dev/zr/dsk/dg1/vol1", 1, 0, ""},
        {"/dev/zr/dsk/dg1/none:ckpt1", 1, 0,
         error("Cannot access /dev/zr/dsk/dg1/none: No such file or directory\n")},
        {"/images/plain:ckpt1", 1, 0, error("/images/plain wrong file type\n")},
    };
    for (const clone_case& c : cases) {
        const std::size_t from = journal().size();
        // The name is split in place, so each call needs its own writable, terminated copy.
        std::vector<char> name(c.name.begin(), c.name.end());
        name.push_back('\0');
        int got = -1;
        EXPECT_EQ(stderr_of([&] { got = fs_is_clonedev(name.data(), c.report); }), c.err) << c.name;
        EXPECT_EQ(got, c.want) << c.name;
        // Whole again, whatever the answer.
        EXPECT_EQ(std::string(name.data()), c.name);
        EXPECT_EQ(double_->open_descriptors(), 0) << c.name;
        // The request is expected on the rdsk path even when the name given is under dsk.
        if (c.want == 1) {
            // Opening the device part asks the information request, and nothing else.
            EXPECT_EQ(journal_since(from), std::vector<std::string>{"ioctl /dev/zr/rdsk/dg1/vol1 "
                                                              "ZRVM_INFO -> 0"})
                << c.name;
        }
    }
}

TEST_F(clone_names_test, mount_points_are_tested_by_the_device_mounted_there) {
    sim({"mount", "/dev/zr/dsk/dg1/vol1:ckpt1", "/mnt/ckpt"});
    sim({"mount", "/dev/zr/dsk/dg1/vol1", "/mnt/fs1"});
    // An image name mounted as another type: the lookup covers zrfs mounts only, so the answer is
    // 0.
    sim({"mount", "--type", "ufs", "/dev/zr/dsk/dg1/vol1:ckpt2", "/mnt/ufs"});
    struct mnt_case {
        std::string name;
        int clonemnt;
        // The name is tried as a device first, then as a mount point. Thus vol1:ckpt9, mounted
        // nowhere, gives 0 for clonemnt but 1 here.
        int cloneobj;
    } cases[] = {
        {"/mnt/ckpt", 1, 1},
        {"/mnt/fs1", 0, 0},
        {"/mnt/ufs", 0, 0},
        {"/mnt/none", 0, 0},
        {"/dev/zr/dsk/dg1/vol1:ckpt9", 0, 1},
    };
    for (const mnt_case& c : cases) {
        EXPECT_EQ(fs_is_clonemnt(c.name.c_str(), 0), c.clonemnt) << c.name;
        std::vector<char> name(c.name.begin(), c.name.end());
        name.push_back('\0');
        EXPECT_EQ(fs_is_cloneobj(name.data(), 0), c.cloneobj) << c.name;
        EXPECT_EQ(std::string(name.data()), c.name);
    }
    // The refusal names the device found at the mount point, not the path passed in.
    EXPECT_EQ(stderr_of([] { EXPECT_EQ(fs_is_clonemnt("/mnt/ckpt", 1), 1); }),
              error("Operation not supported on Retained Image object "
                    "/dev/zr/dsk/dg1/vol1:ckpt1\n"));
    EXPECT_EQ(double_->open_descriptors(), 0);
}

}  // namespace
