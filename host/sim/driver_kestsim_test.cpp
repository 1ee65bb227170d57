// kestsim's driver verbs (logdev, driver, fail, status), run as processes.
#include <gtest/gtest.h>

#include <sstream>

#include "host/sim/driver_presets.h"
#include "host/sim/fail_rules.h"
#include "tests/support/driver_fixture.h"

namespace kest::sim {
namespace {

using test::process_result;

class driver_kestsim_test : public test::driver_fixture {
protected:
    // Runs a command that must succeed. A failure is reported from inside this helper, so the
    // message gives the verb and the command's error text to show which step it was.
    void ok(const std::vector<std::string>& args) {
        const process_result r = kestsim(args);
        EXPECT_EQ(r.exit_code, 0) << args.at(0) << ": " << r.err;
    }
};

TEST_F(driver_kestsim_test, logdev_makes_local_and_cluster_nodes) {
    // czrlog07 keeps its leading zero in the path while its minor is the value 7, so the name and
    // the number are checked separately below.
    ok({"logdev", "zrlog1", "czrlog07", "zrlog31"});
    struct expected_node {
        std::string path;
        devno_t major, minor;
    };
    const expected_node nodes[] = {{"/dev/kest/zrlog1", log_device_major, 1},
                                   {"/dev/kest/czrlog07", cluster_log_device_major, 7},
                                   {"/dev/kest/zrlog31", log_device_major, 31}};
    for (const auto& e : nodes) {
        node_record n;
        ASSERT_TRUE(find_node(root_, e.path, &n)) << e.path;
        EXPECT_EQ(n.role, role_logdev);
        EXPECT_EQ(n.type, 'c');
        EXPECT_EQ(n.rdev(), host::dev_make(e.major, e.minor)) << e.path;
    }
    // A bad name anywhere in the list makes no node at all.
    for (const char* bad :
         {"zrlog", "zrlogx", "zrlog1x", "log1", "czrlog262144", "/dev/kest/zrlog2"}) {
        // The good name comes first on purpose: if nodes were made while the list was still being
        // checked, zrlog2 would exist by the time the bad name is found. 262144 is beyond the
        // largest minor number, and a full path is refused because only the bare name is accepted.
        const process_result r = kestsim({"logdev", "zrlog2", bad});
        EXPECT_EQ(r.exit_code, 2) << bad;
        EXPECT_NE(r.err.find("is not a log device name"), std::string::npos) << r.err;
        node_record n;
        EXPECT_FALSE(find_node(root_, "/dev/kest/zrlog2", &n)) << bad;
    }
    // Exit code 1 means a well-formed command was refused; 2, as in the loop above, means the
    // arguments themselves were wrong.
    EXPECT_EQ(kestsim({"logdev", "zrlog1"}).exit_code, 1);  // already a node
}

TEST_F(driver_kestsim_test, presets_show_in_the_status_and_are_not_journaled) {
    const std::string vol01 = volume("dg1", "vol01"), vol02 = volume("dg1", "vol02");
    ok({"logdev", "zrlog1", "czrlog2", "czrlog3"});
    ok({"driver", "define", "/dev/kest/zrlog1", "dg1"});
    ok({"driver", "attach", "/dev/kest/zrlog1", vol01});
    ok({"driver", "attach", "/dev/kest/zrlog1", vol02});
    // Slot 5 is filled before slot 0, yet the status must list them by slot number and leave the
    // empty slots out.
    ok({"driver", "fs", "/dev/kest/zrlog1", "5", "/mnt/five"});
    ok({"driver", "fs", "/dev/kest/zrlog1", "0", "/mnt/zero"});
    ok({"driver", "cleaner", "/dev/kest/zrlog1", "3"});
    ok({"driver", "define", "/dev/kest/czrlog2"});
    ok({"driver", "recover-needed", "/dev/kest/czrlog2"});
    ok({"driver", "recover-needed", "/dev/kest/czrlog3"});  // needs no definition
    const process_result r = kestsim({"status"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The device lines come first; the volume manager's lines follow them.
    std::string devices;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // Only lines that begin with "device " are kept, so the comparison does not depend on the
        // rest of the status output.
        if (line.rfind("device ", 0) == 0) devices += line + "\n";
    }
    // Devices appear in the order they were defined. Only the cluster device shows master and
    // recover. czrlog3 has a recovery flag but no definition, so it gets no line.
    EXPECT_EQ(devices, "device /dev/kest/zrlog1 dg=dg1 vols=" + vol01 + "," + vol02 +
                           " fs=0:/mnt/zero,5:/mnt/five cleaner=3\n"
                           "device /dev/kest/czrlog2 dg= vols= fs= cleaner=0 master=0 recover=1\n");
    EXPECT_EQ(journal(), std::vector<std::string>{});
}

TEST_F(driver_kestsim_test, presets_refuse_what_the_driver_would_not_hold) {
    const std::string vol01 = volume("dg1", "vol01");
    ok({"logdev", "zrlog1", "zrlog2"});
    ok({"driver", "define", "/dev/kest/zrlog2"});
    ok({"driver", "attach", "/dev/kest/zrlog2", vol01});
    struct refusal {
        std::vector<std::string> args;
        int status;
    };
    // These are only argument lists; the commands run in the loop at the end. Status 2 goes to
    // words that do not parse, such as slot 32 or 4294967296, which is one more than 32 bits hold.
    // Status 1 goes to readable requests that are refused, such as an empty file-system name or a
    // disk group of 64 characters, one too many.
    const refusal cases[] = {
        {{"driver", "attach", "/dev/kest/zrlog1", vol01}, 1},    // not defined
        {{"driver", "fs", "/dev/kest/zrlog1", "0", "/mnt"}, 1},  // not defined
        {{"driver", "cleaner", "/dev/kest/zrlog1", "1"}, 1},     // not defined
        {{"driver", "define", "/dev/kest/zrlog2"}, 1},           // defined already
        {{"driver", "define", "/dev/kest/admin"}, 1},            // not a log device
        {{"driver", "define", "/dev/kest/zrlog1", std::string(64, 'g')}, 1},
        {{"driver", "recover-needed", "/dev/kest/zrlog1"}, 1},              // not a cluster device
        {{"driver", "attach", "/dev/kest/zrlog2", "/dev/kest/zrlog1"}, 1},  // not a volume
        {{"driver", "fs", "/dev/kest/zrlog2", "32", "/mnt"}, 2},
        {{"driver", "fs", "/dev/kest/zrlog2", "1", ""}, 1},
        {{"driver", "cleaner", "/dev/kest/zrlog2", "4294967296"}, 2},
        {{"driver", "undefine", "/dev/kest/zrlog2"}, 2},
        {{"driver", "define"}, 2},
    };
    // zrlog1 is defined for one check only. While it is undefined, an attach is refused for that
    // reason before the search for other holders of the volume is reached.
    ok({"driver", "define", "/dev/kest/zrlog1"});
    // The device attached elsewhere is refused as well.
    EXPECT_EQ(kestsim({"driver", "attach", "/dev/kest/zrlog1", vol01}).exit_code, 1);
    // zrlog2 was defined first, so zrlog1 is at index 1. It must be undefined again, because
    // several cases expect exactly that refusal.
    ASSERT_TRUE(save_driver_state(
        root_,
        [&] {
            driver_state st = state();
            st.devices.erase(st.devices.begin() + 1);  // zrlog1 undefined again
            return st;
        }(),
        nullptr));
    for (const auto& c : cases) {
        const process_result r = kestsim(c.args);
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_EQ(r.exit_code, c.status) << shown << r.err;
        EXPECT_FALSE(r.err.empty()) << shown;
    }
    // None of the refused commands may leave a trace: zrlog2 is still the only device.
    const driver_state st = state();
    ASSERT_EQ(st.devices.size(), 1u);
    EXPECT_EQ(st.devices[0].node, "/dev/kest/zrlog2");
}

TEST_F(driver_kestsim_test, fail_rules_are_added_listed_and_cleared) {
    ok({"fail", "KS_CFG_ATTACH", "/dev/kest/zrlog1", "ENOSPC", "2"});
    ok({"fail", "KS_CLUSTER_MASTER", "=1"});
    ok({"fail", "DKIOCINFO", "EIO"});
    // The list prints each rule in the words that "fail" accepts, in the order added, and leaves
    // out a node or count that was not given.
    process_result r = kestsim({"fail", "--list"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out,
              "KS_CFG_ATTACH /dev/kest/zrlog1 ENOSPC 2\nKS_CLUSTER_MASTER =1\nDKIOCINFO EIO\n");
    // An unknown request, an unknown errno name, a count of 0 and an extra word after --list are
    // all usage errors.
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"fail", "KS_BOGUS", "EIO"},
                                               {"fail", "KS_CFG_ATTACH", "EBOGUS"},
                                               {"fail", "KS_CFG_ATTACH", "EIO", "0"},
                                               {"fail", "--list", "x"}}) {
        EXPECT_EQ(kestsim(bad).exit_code, 2) << bad[1];
    }
    ok({"fail", "--clear"});
    // With no rules left, the listing still succeeds and prints nothing.
    r = kestsim({"fail", "--list"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace kest::sim
