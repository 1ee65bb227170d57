// kestsim mount, umount, mountset, volcap and fail NAME:SUB, run as processes
// on a fresh host per test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/sim/mount_records.h"
#include "host/sim/node_table.h"
#include "host/sim/sim_root.h"
#include "tests/support/files.h"
#include "tests/support/fresh_host.h"

namespace {

using kest::test::process_result;

// Runs the mount verbs as processes, then checks their effect in two places: the text of the
// host's mnttab and the mount or node records read through sim_. The host and its root last for
// one test, so each test makes the mounts and volumes it needs. Calls that must succeed go
// straight to host_, while the refusal table uses the kestsim helper and checks the exit status
// itself.
class kestsim_mount_test : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(kest::sim::sim_root::open(host_.path(), &sim_, &error)) << error;
    }
    process_result kestsim(const std::vector<std::string>& args) const {
        return host_.run("kestsim", args);
    }
    std::string mnttab() const { return kest::test::read_file(host_.real("/etc/mnttab")); }

    kest::test::fresh_host host_;
    kest::sim::sim_root sim_;
};

TEST_F(kestsim_mount_test, mount_and_umount_keep_the_table_and_the_record) {
    host_.kestsim({"mount", "/dev/zr/dsk/dg1/vol1", "/mnt/fs1"});
    host_.kestsim({"mount", "--type", "ufs", "/dev/dsk/c0t0d0s4", "/mnt/u", "rw,largefiles"});
    const std::string table = mnttab();
    // Position 0 makes this the first line of the table. The tab after rw shows that the options
    // end there.
    EXPECT_EQ(table.find("/dev/zr/dsk/dg1/vol1\t/mnt/fs1\tzrfs\trw\t"), 0u) << table;
    // The leading newline ties the match to the start of a later line.
    EXPECT_NE(table.find("\n/dev/dsk/c0t0d0s4\t/mnt/u\tufs\trw,largefiles\t"), std::string::npos)
        << table;
    kest::sim::mount_record m;
    ASSERT_TRUE(kest::sim::find_mount(sim_, "/mnt/u", &m));
    EXPECT_EQ(m.type, "ufs");

    host_.kestsim({"mountset", "/mnt/fs1", "blocks=5", "image=ck:3"});
    ASSERT_TRUE(kest::sim::find_mount(sim_, "/mnt/fs1", &m));
    EXPECT_EQ(m.get("blocks"), "5");

    // Unmounting has to remove both the table line and the record, overrides included.
    host_.kestsim({"umount", "/mnt/fs1"});
    EXPECT_EQ(mnttab().find("/mnt/fs1"), std::string::npos) << mnttab();
    EXPECT_FALSE(kest::sim::find_mount(sim_, "/mnt/fs1", &m));
}

TEST_F(kestsim_mount_test, refusals_and_misuse) {
    host_.kestsim({"mount", "/dev/zr/dsk/dg1/vol1", "/mnt/fs1"});
    // Gives the volcap cases a real dg1/vol1, so that a bad bit is refused for itself and vol2 is
    // the only missing volume.
    host_.kestsim({"volume", "--blank", "dg1", "vol1", "64"});
    struct refusal {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // For mountset, a word that does not parse is misuse, status 2, while a directory that is not
    // mounted is a refusal, status 1.
    const refusal cases[] = {
        {{"mount", "/dev/other", "/mnt/fs1"}, 1, "/mnt/fs1 is already mounted"},
        {{"mount", "/dev/other"}, 2, "wrong number of operands"},
        {{"mount", "--type", "ufs", "/dev/other"}, 2, "[--type TYPE] SPECIAL DIR [OPTIONS]"},
        {{"mount", "a", "b", "c", "d"}, 2, "[--type TYPE] SPECIAL DIR [OPTIONS]"},
        {{"umount", "/mnt/none"}, 1, "/mnt/none is not mounted"},
        {{"mountset", "/mnt/fs1", "blocks=x"}, 2, "blocks= takes a decimal number"},
        {{"mountset", "/mnt/none", "blocks=1"}, 1, "/mnt/none is not mounted"},
        {{"mountset", "/mnt/fs1"}, 2, "wrong number of operands"},
        {{"volcap", "dg1", "vol2", "1"}, 1, "no volume dg1/vol2"},
        {{"volcap", "dg1", "vol1", "yes"}, 2, "the capability bit is 0 or 1"},
        {{"fail", "ZR_GETFSOPT:1", "EIO"}, 2, "ZR_GETFSOPT takes no subcommand"},
        {{"fail", "ZR_ADMIN:x-y", "EIO"}, 2, "unknown request ZR_ADMIN:x-y"},
    };
    // Copied after the setup mount, so any case that adds, drops or rewrites a line shows in the
    // final comparison.
    const std::string table = mnttab();
    for (const auto& c : cases) {
        const process_result r = kestsim(c.args);
        EXPECT_EQ(r.exit_code, c.status) << c.args[0] << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (c.status == 2) {
            EXPECT_NE(r.err.find("usage: kestsim"), std::string::npos) << r.err;
        }
    }
    EXPECT_EQ(mnttab(), table);
}

TEST_F(kestsim_mount_test, volcap_sets_the_bit_on_both_nodes_of_a_volume) {
    host_.kestsim({"volume", "--blank", "dg1", "vol1", "64"});
    // The bit is set first so that the 0 has something to clear.
    for (const std::string bit : {"1", "0"}) {
        host_.kestsim({"volcap", "dg1", "vol1", bit});
        for (const char* path : {"/dev/zr/dsk/dg1/vol1", "/dev/zr/rdsk/dg1/vol1"}) {
            kest::sim::node_record n;
            ASSERT_TRUE(kest::sim::find_node(sim_, path, &n)) << path;
            // A cleared bit reads back as an empty value, not as "0".
            EXPECT_EQ(n.get(kest::sim::key_largefs), bit == "1" ? "1" : "") << path;
        }
    }
}

TEST_F(kestsim_mount_test, a_subcommand_rule_is_listed_as_given) {
    host_.kestsim({"fail", "ZR_ADMIN:52", "/mnt/snap/", "EINVAL", "2"});
    host_.kestsim({"fail", "ZRPORTAL:53", "=0"});
    const process_result r = host_.kestsim({"fail", "--list"});
    // Rules are listed in the order they were given, and the trailing slash of /mnt/snap/ is
    // dropped.
    EXPECT_EQ(r.out, "ZR_ADMIN:52 /mnt/snap EINVAL 2\nZRPORTAL:53 =0\n");
}

}  // namespace
