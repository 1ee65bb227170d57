// zrfsck on the simulated host, on volume nodes holding a file system: what
// it opens (read-only, never the block node for a flush), and a device it
// cannot open or read gives 8.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/fresh_host.h"
#include "tests/support/process.h"
#include "zrfsmake/zrfs_image.h"

namespace {

using kest::zrfsmake::image_desc;
using kest::test::process_result;
using kest::zrfsmake::zrfs_image;

class zrfsck_sim_test : public ::testing::Test {
protected:
    void SetUp() override {
        host_.kestsim({"volume", "--blank", "dg1", "vol1", "2048"});
        image_desc d;
        d.version = 4;
        d.nblocks = 1024;
        d.filesets = {{.index = 999,
                       .files = {{.ino = 2, .data = std::vector<unsigned char>(9000, 7)},
                                 {.ino = 3, .data = std::vector<unsigned char>(3000, 9)}}}};
        const zrfs_image img(d);
        img.write(dir_.file("fs.img"));
        host_.kestsim({"load", "/dev/zr/rdsk/dg1/vol1", dir_.file("fs.img")});
    }
    process_result zrfsck(const std::vector<std::string>& args,
                          const kest::test::env_list& env = {}) {
        return host_.run("zrfsck", args, env);
    }
    // The trace's lines of one operation.
    std::vector<std::string> traced(const std::string& operation) const {
        std::vector<std::string> out;
        std::istringstream in(kest::test::read_file(trace_));
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string n, op;
            fields >> n >> op;
            if (op == operation) out.push_back(line);
        }
        return out;
    }

    kest::test::fresh_host host_;
    kest::test::temp_dir dir_{"zck-"};
    std::string trace_ = dir_.file("trace");
};

TEST_F(zrfsck_sim_test, nothing_is_opened_for_writing_or_flushed) {
    for (const char* node : {"/dev/zr/rdsk/dg1/vol1", "/dev/zr/dsk/dg1/vol1"}) {
        SCOPED_TRACE(node);
        kest::test::write_file(trace_, "");
        const process_result r = zrfsck({"-n", node}, {{"KEST_SIM_TRACE", trace_}});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(" 0 findings\n"), std::string::npos) << r.out;
        const std::vector<std::string> opens = traced("open");
        EXPECT_FALSE(opens.empty());
        for (const std::string& line : opens) {
            EXPECT_NE(line.find("\tO_RDONLY"), std::string::npos) << line;
            EXPECT_EQ(line.find("O_WRONLY"), std::string::npos) << line;
            EXPECT_EQ(line.find("O_RDWR"), std::string::npos) << line;
        }
        EXPECT_TRUE(traced("fsync").empty());
        EXPECT_TRUE(traced("write").empty());
        EXPECT_TRUE(traced("pwrite").empty());
    }
}

// Every host call of a run failing in turn: those before the check can
// begin (the open, the super block's read, the device's size) give 8 with a
// message and no report; any later one is a finding or changes nothing.
TEST_F(zrfsck_sim_test, a_device_that_cannot_be_opened_or_read_gives_8) {
    const std::string node = "/dev/zr/rdsk/dg1/vol1";
    kest::test::write_file(trace_, "");
    const process_result clean = zrfsck({node}, {{"KEST_SIM_TRACE", trace_}});
    ASSERT_EQ(clean.exit_code, 0) << clean.err;
    std::size_t calls = 0;
    {
        std::istringstream in(kest::test::read_file(trace_));
        for (std::string line; std::getline(in, line);) ++calls;
    }
    ASSERT_GT(calls, 5u);
    bool some_eight = false;
    for (std::size_t n = 1; n <= calls; ++n) {
        SCOPED_TRACE(n);
        const process_result r = zrfsck({node}, {{"KEST_SIM_FAIL_AT", std::to_string(n)}});
        if (r.exit_code == 8) {
            some_eight = true;
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find("UX:zrfs zrfsck: ERROR: "), std::string::npos) << r.err;
        } else if (r.exit_code == 0) {
            EXPECT_EQ(r.out, clean.out);
        } else {
            EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
            EXPECT_NE(r.out.find(" findings\n"), std::string::npos) << r.out;
        }
    }
    EXPECT_TRUE(some_eight);
    const process_result missing = zrfsck({"/dev/zr/rdsk/dg1/none"});
    EXPECT_EQ(missing.exit_code, 8);
    EXPECT_EQ(missing.out, "");
}

}  // namespace
