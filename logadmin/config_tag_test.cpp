// Volume tags and cleaning, on a simulated host of the test's own whose record
// editor is a script that records its arguments.
#include "logadmin/config_tag.h"

#include "host/sim/node_table.h"
#include "logadmin/config_file.h"
#include "runtime/messages.h"
#include "tests/support/sim_host_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each run appends its arguments, each in brackets, as one line; the mode
// file makes it fail or die. Its complaint on standard error must not show.
const char editor_script[] =
    "#!/bin/sh\n"
    "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$KEST_SIMROOT/editor.log\"\n"
    "echo >> \"$KEST_SIMROOT/editor.log\"\n"
    "echo 'editor complaint' >&2\n"
    "case \"$(cat \"$KEST_SIMROOT/editor.mode\" 2>/dev/null)\" in\n"
    "  fail) exit 1 ;;\n"
    "  die) kill -9 $$ ;;\n"
    "esac\n"
    "exit 0\n";

// Each test starts from an empty configuration list, a recording script in the editor's place and
// nodes for the devices that are to be examined. zrlog2 and czrlog2 share minor 2, so only the
// path tells a local device from a foreign one.
class config_tag_test : public kest::test::sim_host_fixture {
protected:
    void SetUp() override {
        sim_host_fixture::SetUp();
        install_sim_host();
        zr_i18n_setup("kestattach");
        // The list is a global of the process, so records left by an earlier test would otherwise
        // show up in this one.
        ks_config_free();

        const std::string editor = dir_ + "/usr/sbin/zredit";
        fs::remove(editor);  // the substitute editor, when the build has one
        std::ofstream(editor) << editor_script;
        // A file created through a stream has no execute permission, and the script could not be
        // run without it.
        fs::permissions(editor, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        add_node("/dev/kest/zrlog5", 5);
        add_node("/dev/kest/zrlog2", 2);
        // A foreign device with a node: clearing a tag examines the log device first, so cleaning
        // reaches the editor only for records whose node exists.
        add_node("/dev/kest/czrlog2", 2);
    }
    void TearDown() override {
        ks_config_free();
        sim_host_fixture::TearDown();
    }

    // The assertion ends only this helper when it fails; SetUp itself goes on and the test is
    // marked as failed.
    void add_node(const std::string& path, kest::devno_t minor) {
        kest::sim::node_record node;
        node.path = path;
        node.type = 'c';
        node.major = 240;
        node.minor = minor;
        std::string error;
        ASSERT_TRUE(kest::sim::add_node(root_, node, &error)) << error;
    }
    // One string per editor run, oldest first. When the script never ran there is no log to open
    // and the result is empty, which is how the tests show that nothing was run.
    std::vector<std::string> runs() const {
        std::ifstream in(dir_ + "/editor.log");
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // The mode stays in force for later runs until it is written again.
    void editor_mode(const std::string& mode) const {
        std::ofstream(dir_ + "/editor.mode") << mode;
    }
};

// The list in order, as group|device|volume. A record without a disk group shows an empty first
// field.
std::vector<std::string> list_lines() {
    std::vector<std::string> out;
    for (const ks_cfgrec* r = ks_cfgptr; r != nullptr; r = r->cfg_next) {
        out.push_back(std::string(r->cfg_dg) + "|" + r->cfg_dev + "|" + r->cfg_log);
    }
    return out;
}

// The 5 in the expected tags is the minor number of the zrlog5 node made in SetUp, and the value 7
// stands for any attached value that is not 1, 0 or -1.
TEST_F(config_tag_test, tag_names_the_device_minor_and_the_state) {
    EXPECT_STREQ(kes_tag, "kest");
    struct tag_case {
        int attached;
        const char* assignment;
    };
    const std::vector<tag_case> cases = {
        {1, "putil1=kest,5,yes"},
        {0, "putil1=kest,5,no"},
        {-1, "putil1="},
        {7, "putil1=kest,5,yes"},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(ks_config_putil("dg1", "/dev/kest/zrlog5", "/dev/zr/rdsk/dg1/vol01", c.attached),
                  0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // The editor gets the last component of the volume's path, vol01, as the record name. The
        // log grows with each case, so the expected lines are collected and compared once at the
        // end.
        expected.push_back(std::string("[-g][dg1][-f][set][") + c.assignment + "][vol01]");
    }
    EXPECT_EQ(runs(), expected);
}

// A missing disk group or editor counts as success with nothing done, while a log device that
// cannot be examined gives 1.
TEST_F(config_tag_test, nothing_runs_without_what_it_needs) {
    struct skip_case {
        const char* name;
        const char* dg;
        const char* dev;
        bool remove_editor;
        int result;
    };
    const std::vector<skip_case> cases = {
        {"no disk group", nullptr, "/dev/kest/zrlog5", false, 0},
        {"no log device node", "dg1", "/dev/kest/zrlog6", false, 1},
        {"no editor", "dg1", "/dev/kest/zrlog5", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing puts the script back, so the case that removes it has to be the last one.
        if (c.remove_editor) fs::remove(dir_ + "/usr/sbin/zredit");
        EXPECT_EQ(ks_config_putil(c.dg, c.dev, "/dev/zr/rdsk/dg1/vol01", 1), c.result);
        EXPECT_EQ(runs(), std::vector<std::string>{});
    }
}

// An editor killed by a signal has no exit status of its own, yet it must give 1 just like one
// that exits with 1.
TEST_F(config_tag_test, failing_editor_is_a_failure) {
    for (const char* mode : {"fail", "die"}) {
        SCOPED_TRACE(mode);
        editor_mode(mode);
        EXPECT_EQ(ks_config_putil("dg1", "/dev/kest/zrlog5", "/dev/zr/rdsk/dg1/vol01", 1), 1);
    }
    // The script records its arguments before it looks at the mode, so both failed runs are in the
    // log.
    EXPECT_EQ(runs().size(), 2u);
}

// Only a null disk group skips the editor. An empty one is passed on as an empty argument, seen as
// [] after -g.
TEST_F(config_tag_test, empty_disk_group_is_handed_to_the_editor) {
    EXPECT_EQ(ks_config_putil("", "/dev/kest/zrlog5", "/dev/rdsk/c0t0d0s4", 0), 0);
    EXPECT_EQ(runs(), std::vector<std::string>{"[-g][][-f][set][putil1=kest,5,no][c0t0d0s4]"});
}

TEST_F(config_tag_test, cleaning_drops_every_record_of_other_devices) {
    // Foreign records at the head, in a row in the middle and at the tail.
    ks_config_add("dgB", "/dev/kest/czrlog2", "/dev/zr/rdsk/dgB/vb", 1);
    ks_config_add("dgC", "/dev/foo/bar", "/dev/zr/rdsk/dgC/vc", 0);
    ks_config_add("dgA", "/dev/kest/zrlog2", "/dev/zr/rdsk/dgA/va", 1);
    // This device has no node, so its tag cannot be cleared; the record must go all the same.
    ks_config_add("dgD", "/dev/kest/czrlog3", "/dev/zr/rdsk/dgD/vd", 1);
    ks_config_add("dgF", "/dev/kest/czrlog2", "/dev/zr/rdsk/dgF/vf", 0);
    ks_config_add(nullptr, "/dev/kest/zrlog1", "/dev/rdsk/c0t0d0s4", 0);
    // A bare name does not begin with /dev/kest/zrlog and is therefore dropped as foreign.
    ks_config_add("dgG", "zrlog1", "/dev/zr/rdsk/dgG/vg", 0);
    testing::internal::CaptureStderr();
    ks_config_clean();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(list_lines(), (std::vector<std::string>{"dgA|/dev/kest/zrlog2|/dev/zr/rdsk/dgA/va",
                                                      "|/dev/kest/zrlog1|/dev/rdsk/c0t0d0s4"}));
    // Tags are cleared where the node exists (the editor does here).
    EXPECT_EQ(runs(), (std::vector<std::string>{"[-g][dgB][-f][set][putil1=][vb]",
                                                "[-g][dgF][-f][set][putil1=][vf]"}));

    // The removals count as changes: the next write drops them from the file.
    ASSERT_EQ(ks_config_write(), 0);
    // Reading the file back shows that the two remaining records were really written, not merely
    // kept in memory.
    ASSERT_EQ(ks_config_read(), 0);
    EXPECT_EQ(list_lines().size(), 2u);
}

TEST_F(config_tag_test, cleaning_a_local_list_changes_nothing) {
    std::ofstream(dir_ + "/etc/kest/config")
        << "dg1 /dev/kest/zrlog1 /dev/zr/rdsk/dg1/v1 yes\nNone /dev/kest/zrlog2 /dev/rdsk/s no\n";
    ASSERT_EQ(ks_config_read(), 0);
    ks_config_clean();
    EXPECT_EQ(list_lines().size(), 2u);
    EXPECT_EQ(runs(), std::vector<std::string>{});
    struct stat before {};
    ASSERT_EQ(::stat((dir_ + "/etc/kest/config").c_str(), &before), 0);
    EXPECT_EQ(ks_config_write(), 0);
    struct stat after {};
    ASSERT_EQ(::stat((dir_ + "/etc/kest/config").c_str(), &after), 0);
    // A write replaces the file by renaming a new one over it, which would change the inode
    // number. The same number shows that the list was not marked as changed and the write returned
    // early.
    EXPECT_EQ(after.st_ino, before.st_ino);
}

}  // namespace
