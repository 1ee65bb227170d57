// Volume and disk sizes on a simulated host: volumes and slices made by
// kestsim, lengths asked of the substitute zrprint or of a script standing in
// for it with the answer each case gives, capabilities set with
// `kestsim volcap`, refusals made by fail rules.
#include "fslib/device_size.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/host_fd.h"
#include "tests/support/files.h"
#include "tests/support/mount_fixture.h"

namespace {

class device_size_test : public kest::test::mount_fixture {
protected:
    void SetUp() override {
        mount_fixture::SetUp();
        sim({"volume", "--blank", "dg1", "vol1", "2048000"});
        sim({"volcap", "dg1", "vol1", "1"});
    }
    // A bare node at path, its directory made first.
    void node(const std::string& path, const char* type, int major, int minor) {
        std::filesystem::create_directories(std::filesystem::path(real(path)).parent_path());
        sim({"node", path, type, std::to_string(major), std::to_string(minor)});
    }
    // The query tool replaced by a script that prints answer, as it is.
    void zrprint_answers(const std::string& answer) {
        write_real("/.answer", answer);
        kest::test::write_file(real(zr_zrprint_path),
                               "#!/bin/sh\nexec cat \"$KEST_SIMROOT/.answer\"\n", 0755);
    }
};

TEST_F(device_size_test, get_dg_vol_names_takes_raw_volume_paths_only) {
    node("/dev/zr/rdsk/vol1", "c", 270, 9);
    node("/dev/zr/rdsk/rootdg/vol3", "c", 270, 10);
    node("/dev/zr/rdsk/dg2/vol2/x", "c", 270, 11);
    sim({"slice", "--blank", "c0t0d0s4", "1000"});
    struct names_case {
        std::string path;
        int want;
        std::string dg, vol;
    } cases[] = {
        {"/dev/zr/rdsk/dg1/vol1", 0, "dg1", "vol1"},
        {"/dev/zr/rdsk/vol1", 0, "rootdg", "vol1"},
        {"/dev/zr/rdsk/rootdg", 0, "rootdg", "keep"},
        {"/dev/zr/rdsk/rootdg/vol3", 0, "rootdg", "vol3"},
        {"/dev/zr//rdsk/./dg1/vol1", 0, "dg1", "vol1"},
        {"/dev/zr/rdsk/dg2/vol2/x", 0, "dg2", "vol2"},
        {"/dev/zr/dsk/dg1/vol1", 1, "", ""},
        {"/dev/rdsk/c0t0d0s4", 1, "", ""},
        {"/dev/zr/rdsk", 1, "", ""},
        {"/dev/zr/rdsk/dg1/none", 1, "", ""},
    };
    for (const names_case& c : cases) {
        std::vector<char> dg(zr_volname_size, '\0');
        std::vector<char> vol(zr_volname_size, '\0');
        std::snprintf(vol.data(), vol.size(), "keep");
        EXPECT_EQ(get_dg_vol_names(c.path.c_str(), dg.data(), vol.data()), c.want) << c.path;
        if (c.want == 0) {
            EXPECT_EQ(std::string(dg.data()), c.dg) << c.path;
            EXPECT_EQ(std::string(vol.data()), c.vol) << c.path;
        }
    }
    // A canonical path too long for the work buffer.
    std::string dir = "/dev/zr/rdsk/dg1";
    while (dir.size() < 1024) dir += "/" + std::string(200, 'g');
    std::filesystem::create_directories(real(dir));
    std::vector<char> dg(zr_volname_size, '\0');
    std::vector<char> vol(zr_volname_size, '\0');
    EXPECT_EQ(get_dg_vol_names(dir.c_str(), dg.data(), vol.data()), 1);
}

TEST_F(device_size_test, a_volume_is_measured_by_the_query_tool) {
    // The substitute answers from the volume manager's records.
    {
        const host_fd fd(host().open("/dev/zr/rdsk/dg1/vol1", 0, 0));
        ASSERT_TRUE(fd.valid());
        EXPECT_EQ(determine_vol_size(fd.get(), "/dev/zr/rdsk/dg1/vol1"), 2048000);
    }
    // A whole disk group is asked for through a descriptor of one of its
    // volumes.
    sim({"volume", "--blank", "rootdg", "vol2", "320"});
    sim({"volcap", "rootdg", "vol2", "1"});
    struct size_case {
        const char* path;
        std::string answer;
        std::int64_t want;
    } cases[] = {
        {"/dev/zr/rdsk/dg1/vol1", "2048000\n", 2048000},
        {"/dev/zr/rdsk/dg1/vol1", "0x100\n", 256},
        {"/dev/zr/rdsk/dg1/vol1", "0377", 255},
        {"/dev/zr/rdsk/dg1/vol1", "  12-34\n", 12},
        {"/dev/zr/rdsk/dg1/vol1", "", 0},
        {"/dev/zr/rdsk/dg1/vol1", "none\n", 0},
        {"/dev/zr/rdsk/dg1/vol1", "-1\n", -1},
        {"/dev/zr/rdsk/dg1/vol1", "-0\n", -1},
        // A plus sign is the conversion's own; what it does not take is 0.
        {"/dev/zr/rdsk/dg1/vol1", "+2048\n", 2048},
        {"/dev/zr/rdsk/dg1/vol1", " \t+0x100\n", 256},
        {"/dev/zr/rdsk/dg1/vol1", "+9223372036854775807\n", INT64_MAX},
        {"/dev/zr/rdsk/dg1/vol1", "+9223372036854775808\n", -1},
        {"/dev/zr/rdsk/dg1/vol1", "+-5\n", 0},
        {"/dev/zr/rdsk/dg1/vol1", "++5\n", 0},
        {"/dev/zr/rdsk/dg1/vol1", "9223372036854775807\n", INT64_MAX},
        {"/dev/zr/rdsk/dg1/vol1", "9223372036854775808\n", -1},
        {"/dev/zr/rdsk/dg1/vol1", "99999999999999999999999\n", -1},
        {"/dev/zr/rdsk/dg1/vol1", std::string(1024, '7') + "1", -1},
        // A whole disk group: only the text before the first '-'.
        {"/dev/zr/rdsk/rootdg", "4096\n8192\n", 4096},
        {"/dev/zr/rdsk/rootdg", "-5\n", 0},
        {"/dev/zr/rdsk/rootdg", "+4096-8192\n", 4096},
    };
    for (const size_case& c : cases) {
        zrprint_answers(c.answer);
        double_->runs.clear();
        const bool group = std::string(c.path) == "/dev/zr/rdsk/rootdg";
        const host_fd fd(host().open(group ? "/dev/zr/rdsk/rootdg/vol2" : c.path, 0, 0));
        ASSERT_TRUE(fd.valid());
        EXPECT_EQ(determine_vol_size(fd.get(), c.path), c.want) << c.answer;
        ASSERT_EQ(double_->runs.size(), 1u);
        EXPECT_EQ(double_->runs[0].path, "/usr/sbin/zrprint");
        const std::vector<std::string> argv =
            group ? std::vector<std::string>{"zrprint", "-g", "rootdg", "-F%len"}
                  : std::vector<std::string>{"zrprint", "-g", "dg1", "-F%len", "vol1"};
        EXPECT_EQ(double_->runs[0].argv, argv);
        EXPECT_EQ(double_->runs[0].out, kest::child_stream::capture);
    }
}

TEST_F(device_size_test, what_is_no_usable_volume_gives_minus_one) {
    sim({"slice", "--blank", "c0t0d0s4", "1000"});
    // A descriptor answers with what the volume was when it was opened.
    const auto measured = [](const char* path) {
        const host_fd vol(host().open("/dev/zr/rdsk/dg1/vol1", 0, 0));
        EXPECT_TRUE(vol.valid());
        return determine_vol_size(vol.get(), path);
    };
    const host_fd slice(host().open("/dev/rdsk/c0t0d0s4", 0, 0));
    EXPECT_EQ(determine_vol_size(slice.get(), "/dev/rdsk/c0t0d0s4"), -1);
    EXPECT_EQ(measured("/dev/zr/dsk/dg1/vol1"), -1);
    double_->start_fails = true;
    EXPECT_EQ(measured("/dev/zr/rdsk/dg1/vol1"), -1);
    double_->start_fails = false;
    EXPECT_EQ(double_->runs.size(), 1u);
    sim({"volcap", "dg1", "vol1", "0"});
    EXPECT_EQ(measured("/dev/zr/rdsk/dg1/vol1"), -1);
    sim({"volcap", "dg1", "vol1", "1"});
    sim({"fail", "ZRVM_CAPS", "ENOTTY"});
    EXPECT_EQ(measured("/dev/zr/rdsk/dg1/vol1"), -1);
    EXPECT_EQ(double_->runs.size(), 1u);
    // Without the rule the volume is measured; without the tool it is not.
    sim({"fail", "--clear"});
    EXPECT_EQ(measured("/dev/zr/rdsk/dg1/vol1"), 2048000);
    EXPECT_EQ(double_->runs.size(), 2u);
    std::remove(real(zr_zrprint_path).c_str());
    EXPECT_EQ(measured("/dev/zr/rdsk/dg1/vol1"), -1);
    EXPECT_EQ(double_->runs.size(), 2u);
}

TEST_F(device_size_test, determine_disk_size_asks_the_volume_then_the_label) {
    sim({"slice", "--blank", "c0t0d0s4", "123456"});
    // Slices past a disk's slice table, which the label holds.
    sim({"slice", "--blank", "c0t0d0s9", "9000"});
    sim({"slice", "--blank", "c0t0d0s15", "15000"});
    write_real("/etc/kest/file", "");
    node("/dev/zr/dsk/dg1/lone", "b", 271, 30);
    struct disk_case {
        const char* path;
        std::int64_t want;
        std::string err;
    } cases[] = {
        {"/dev/zr/rdsk/dg1/vol1", 2048000, ""},
        {"/dev/zr/dsk/dg1/vol1", 2048000, ""},
        {"/dev/rdsk/c0t0d0s4", 123456, ""},
        {"/dev/dsk/c0t0d0s4", 123456, ""},
        {"/dev/rdsk/c0t0d0s9", 9000, ""},
        {"/dev/dsk/c0t0d0s9", 9000, ""},
        {"/dev/rdsk/c0t0d0s15", 15000, ""},
        {"/dev/dsk/none", 0, error("cannot stat /dev/dsk/none: No such file or directory\n")},
        {"/dev/zr/dsk/dg1/lone", 0,
         error("cannot determine character device for /dev/zr/dsk/dg1/lone\n")},
        {"/etc/kest/file", 0, error("cannot determine character device for /etc/kest/file\n")},
    };
    for (const disk_case& c : cases) {
        std::int64_t got = -2;
        EXPECT_EQ(stderr_of([&] { got = determine_disk_size(c.path); }), c.err) << c.path;
        EXPECT_EQ(got, c.want) << c.path;
    }
    EXPECT_EQ(double_->open_descriptors(), 0);
    // A length that the query tool answers.
    zrprint_answers("0x100\n");
    EXPECT_EQ(determine_disk_size("/dev/zr/rdsk/dg1/vol1"), 256);
    // A volume without the capability is measured by its label, which it has not.
    sim({"volcap", "dg1", "vol1", "0"});
    EXPECT_EXIT(determine_disk_size("/dev/zr/dsk/dg1/vol1"), ::testing::ExitedWithCode(32),
                "read_vtoc failed with return value -1\n");
}

TEST_F(device_size_test, an_unmeasurable_device_ends_the_process_with_status_32) {
    sim({"slice", "--blank", "c0t0d0s4", "1000"});
    sim({"slice", "--blank", "c0t0d0s16", "1000"});
    double_->fail_open("/dev/zr/rdsk/dg1/vol1", EACCES);
    EXPECT_EXIT(
        determine_disk_size("/dev/zr/dsk/dg1/vol1"), ::testing::ExitedWithCode(32),
        "^UX:zrfs zrfsdump: ERROR: Cannot open /dev/zr/dsk/dg1/vol1 for vtoc information\n$");
    sim({"fail", "DKIOCGVTOC", "EIO"});
    EXPECT_EXIT(determine_disk_size("/dev/rdsk/c0t0d0s4"), ::testing::ExitedWithCode(32),
                "^UX:zrfs zrfsdump: ERROR: read_vtoc failed with return value -1\n$");
    sim({"fail", "--clear"});
    // A slice number that no label holds has no label to read.
    EXPECT_EXIT(determine_disk_size("/dev/rdsk/c0t0d0s16"), ::testing::ExitedWithCode(32),
                "^UX:zrfs zrfsdump: ERROR: read_vtoc failed with return value -1\n$");
    // A label read that names a slice the label's table does not hold.
    double_->vtoc_answer = 16;
    EXPECT_EXIT(determine_disk_size("/dev/rdsk/c0t0d0s4"), ::testing::ExitedWithCode(32),
                "^UX:zrfs zrfsdump: ERROR: read_vtoc failed with return value 16\n$");
}

}  // namespace
