/*
 * Runs the attach, detach, cleaner and admin requests against a simulated driver and checks their
 * results, their messages and the journal of ioctls they sent. The preset helpers bring the driver
 * into a starting state without adding to the journal, and fail makes a chosen request give a
 * chosen answer. Journal, driver state and rules outlive a single call, so loops compare only the
 * lines added since a remembered size, and those that need a fresh driver save an empty state
 * first. Expected journal lines come from the small builders at the top, which fix the order of
 * requests as well as their fields.
 */
#include "logadmin/driver_requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/sim/driver_presets.h"
#include "host/sim/driver_state.h"
#include "host/sim/fail_rules.h"
#include "host/sim/node_table.h"
#include "runtime/memory.h"
#include "tests/support/driver_fixture.h"

namespace driver_test {
namespace {

using kest::test::says;
using lines = std::vector<std::string>;

const std::string zrlog1 = "/dev/kest/zrlog1";

// The builders spell out journal lines in full. The result is 0, an errno name, or either of them
// followed by (rule) when a fail rule gave the answer.
std::string query(const std::string& node, const std::string& result) {
    return "ioctl " + node + " KS_CFG_QUERY -> " + result;
}
// The device field repeats the node's path, because a define names the very device it is sent to.
// Without a disk group, cd_dg= is followed by nothing.
std::string define_line(const std::string& node, const std::string& dg, const std::string& r) {
    return "ioctl " + node + " KS_CFG_DEFINE cd_dev=" + node + " cd_dg=" + dg + " -> " + r;
}
std::string attach_line(const std::string& node, const std::string& vol, const std::string& r) {
    return "ioctl " + node + " KS_CFG_ATTACH ca_vol=" + vol + " -> " + r;
}
// The device number belongs to the volume, not to the log device: ks_detach_log reads it from the
// volume's node and sends it along with the path.
std::string detach_line(const std::string& node, const std::string& vol, kest::devno_t devno,
                        const std::string& r) {
    return "ioctl " + node + " KS_CFG_DETACH cx_vol=" + vol + " cx_devno=" + std::to_string(devno) +
           " -> " + r;
}

// Each test begins with a node for zrlog1 that the driver does not know yet, so a query answers
// EEXIST until a preset or an attach defines the device. vol01 holds the path of a volume whose
// node exists.
class driver_requests_test : public kest::test::driver_fixture {
protected:
    void SetUp() override {
        driver_fixture::SetUp();
        install_sim_host();
        logdev("zrlog1");
        vol01 = volume("dg1", "vol01");
    }
    std::string vol01;
};

// The first round attaches with a disk group, the second with an empty one. The second needs a
// device of its own, since zrlog1 is by then defined with dg1 and would be refused.
TEST_F(driver_requests_test, attach_defines_a_device_the_driver_does_not_know) {
    for (const char* dg : {"dg1", ""}) {
        SCOPED_TRACE(dg);
        const std::string node = std::string(dg).empty() ? "/dev/kest/zrlog2" : zrlog1;
        if (node != zrlog1) logdev("zrlog2");
        const std::string vol = std::string(dg).empty() ? volume("dg1", "plain") : vol01;
        // The journal still holds the first round's requests, so each round looks only at what
        // follows this point.
        const std::size_t before = requests().size();
        testing::internal::CaptureStderr();
        EXPECT_EQ(ks_attach_log(node.c_str(), dg, vol.c_str()), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        const lines all = requests();
        // The query is sent twice: the first one finds the device unknown, and after the define
        // the second fetches the volume records that are searched before the attach.
        EXPECT_EQ(lines(all.begin() + static_cast<long>(before), all.end()),
                  (lines{query(node, "EEXIST"), define_line(node, dg, "0"), query(node, "0"),
                         attach_line(node, vol, "0")}));
        const auto st = state();
        const auto* d = st.device(node);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->dg, dg);
        EXPECT_EQ(d->vols[0].path, vol);
    }
}

TEST_F(driver_requests_test, a_null_disk_group_defines_the_device_without_one) {
    EXPECT_EQ(ks_attach_log(zrlog1.c_str(), nullptr, vol01.c_str()), 0);
    // Entry 0 is the query that finds the device unknown, so entry 1 is the define.
    EXPECT_EQ(requests().at(1), define_line(zrlog1, "", "0"));
}

// The disk groups must agree in both directions: a volume with a group is refused by a device of
// another group or of none, and a volume without one by a device that has one. Null and an empty
// string both mean no group for the volume.
TEST_F(driver_requests_test, attach_refuses_a_volume_of_another_disk_group) {
    struct refusal {
        const char* device_dg;
        const char* volume_dg;  // null: none
        std::string message;
    };
    const std::string v = "/dev/zr/rdsk/dg1/vol01";
    const refusal cases[] = {
        {"dg1", "dg2",
         "ERROR: Volume " + v +
             " belongs to\n\tdg2 diskgroup, but zrlog1 is assigned to diskgroup dg1\n"},
        {"", "dg1",
         "ERROR: Volume " + v +
             " belongs to\n\tdg1 diskgroup, but zrlog1 is assigned to diskgroup \n"},
        {"dg1", nullptr,
         "ERROR: Volume " + v +
             " does not belong to a diskgroup,\n\tbut zrlog1 is assigned to diskgroup dg1\n"},
        {"dg1", "",
         "ERROR: Volume " + v +
             " does not belong to a diskgroup,\n\tbut zrlog1 is assigned to diskgroup dg1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.device_dg) + " / " + (c.volume_dg ? c.volume_dg : "null"));
        std::string error;
        kest::sim::driver_state st;
        // Saving an empty state forgets the device of the case before, so that it can be defined
        // anew with this case's disk group.
        ASSERT_TRUE(kest::sim::save_driver_state(root_, st, &error)) << error;
        preset_define(zrlog1, c.device_dg);
        const std::size_t before = requests().size();
        testing::internal::CaptureStderr();
        EXPECT_EQ(ks_attach_log(zrlog1.c_str(), c.volume_dg, vol01.c_str()), -1);
        EXPECT_TRUE(says(testing::internal::GetCapturedStderr(), c.message));
        // One query and nothing more: no define, no attach.
        const lines all = requests();
        EXPECT_EQ(lines(all.begin() + static_cast<long>(before), all.end()),
                  lines{query(zrlog1, "0")});
        // The refusal comes before any change, so the device keeps its definition and still has no
        // volume.
        EXPECT_EQ(state().device(zrlog1)->volumes_in_use(), 0u);
    }
}

// The message is worded as an error, yet the result is 0, because the volume is where the caller
// wants it.
TEST_F(driver_requests_test, attach_of_an_attached_volume_succeeds_without_a_request) {
    preset_define(zrlog1, "dg1");
    preset_attach(zrlog1, vol01);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ks_attach_log(zrlog1.c_str(), "dg1", vol01.c_str()), 0);
    EXPECT_TRUE(says(
        testing::internal::GetCapturedStderr(),
        "ERROR: Kestrel volume " + vol01 + " already attached to log device " + zrlog1 + "\n"));
    // The first query compares the disk groups and the second supplies the records in which the
    // volume is found, so no attach follows.
    EXPECT_EQ(requests(), (lines{query(zrlog1, "0"), query(zrlog1, "0")}));
}

// Four volumes use up the device's records. Free records are not counted before the request; the
// driver's ENOSPC is what turns the fifth volume away.
TEST_F(driver_requests_test, attach_to_a_full_device_reports_the_refusal) {
    preset_define(zrlog1, "dg1");
    for (const char* v : {"a", "b", "c", "d"}) preset_attach(zrlog1, volume("dg1", v));
    testing::internal::CaptureStderr();
    EXPECT_EQ(ks_attach_log(zrlog1.c_str(), "dg1", vol01.c_str()), -1);
    EXPECT_TRUE(says(testing::internal::GetCapturedStderr(),
                     "ERROR: ioctl KS_CFG_ATTACH failed: No space left on device\n"));
    EXPECT_EQ(requests(), (lines{query(zrlog1, "0"), query(zrlog1, "0"),
                                 attach_line(zrlog1, vol01, "ENOSPC")}));
}

// Each case stops the attach at a different step, and its journal shows that nothing is sent after
// the refused request.
TEST_F(driver_requests_test, attach_reports_each_refused_request) {
    struct failure {
        // The words are the request, the answer it gets and, optionally, how many times the rule
        // applies. With EEXIST and 2, both queries of one attach are answered that way.
        std::vector<std::string> rule;
        // Whether zrlog1 is known to the driver beforehand; the define is reached only when it is
        // not.
        bool defined;
        std::string message;
        lines journal;
    };
    const failure cases[] = {
        {{"KS_CFG_QUERY", "EIO"},
         true,
         "ioctl KS_CFG_QUERY failed: Input/output error",
         {query(zrlog1, "EIO (rule)")}},
        {{"KS_CFG_DEFINE", "ENOMEM"},
         false,
         "ioctl KS_CFG_DEFINE failed: Cannot allocate memory",
         {query(zrlog1, "EEXIST"), define_line(zrlog1, "dg1", "ENOMEM (rule)")}},
        // A define that the driver took stays when the next query fails.
        {{"KS_CFG_QUERY", "EEXIST", "2"},
         false,
         "ioctl KS_CFG_QUERY failed: File exists",
         {query(zrlog1, "EEXIST (rule)"), define_line(zrlog1, "dg1", "0"),
          query(zrlog1, "EEXIST (rule)")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::string error;
        ASSERT_TRUE(kest::sim::save_driver_state(root_, {}, &error)) << error;
        // A rule given without a count could otherwise still answer requests in the next case.
        ASSERT_TRUE(kest::sim::clear_fail_rules(root_, &error)) << error;
        if (c.defined) preset_define(zrlog1, "dg1");
        fail(c.rule);
        const std::size_t before = requests().size();
        testing::internal::CaptureStderr();
        EXPECT_EQ(ks_attach_log(zrlog1.c_str(), "dg1", vol01.c_str()), -1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(says(err, "ERROR: " + c.message + "\n"));
        const lines all = requests();
        EXPECT_EQ(lines(all.begin() + static_cast<long>(before), all.end()), c.journal);
    }
    // The second query of the last case came after the define.
    EXPECT_NE(state().device(zrlog1), nullptr);
}

// Both calls open the device before their first query, so without a node the journal stays empty.
TEST_F(driver_requests_test, a_device_that_does_not_open_is_reported_by_the_wrapper) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(ks_attach_log("/dev/kest/zrlog9", "dg1", vol01.c_str()), -1);
    EXPECT_EQ(ks_detach_log("/dev/kest/zrlog9", vol01.c_str()), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(says(err, "ERROR: Cannot open file /dev/kest/zrlog9\n"));
    EXPECT_EQ(requests(), lines{});
}

// A field has 64 bytes including the terminator, so 63 characters are the longest text that fits.
// The prefix /dev/zr/rdsk/dg1/ has 17 characters: 47 more make 64 and are refused, 46 more make 63
// and pass.
TEST_F(driver_requests_test, texts_that_do_not_fit_a_record_are_refused_before_any_request) {
    const std::string long_path = "/dev/zr/rdsk/dg1/" + std::string(47, 'v');  // 64 characters
    const std::string fits = "/dev/zr/rdsk/dg1/" + std::string(46, 'v');       // 63 characters
    const std::string long_dg(64, 'g');
    ASSERT_EQ(long_path.size(), 64u);
    struct attempt {
        std::string device, dg, vol;
        std::string message;
    };
    const attempt cases[] = {
        {zrlog1, "dg1", long_path, "Path " + long_path + " is too long"},
        {"/dev/kest/" + std::string(54, 'z'), "dg1", vol01,
         "Path /dev/kest/" + std::string(54, 'z') + " is too long"},
        {zrlog1, long_dg, vol01, "Diskgroup name " + long_dg + " is too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        testing::internal::CaptureStderr();
        EXPECT_EQ(ks_attach_log(c.device.c_str(), c.dg.c_str(), c.vol.c_str()), -1);
        // A detach takes no disk group, so the case with the long group name applies to the attach
        // alone.
        if (c.dg == "dg1") {
            EXPECT_EQ(ks_detach_log(c.device.c_str(), c.vol.c_str()), -1);
        }
        EXPECT_TRUE(says(testing::internal::GetCapturedStderr(), "ERROR: " + c.message + "\n"));
    }
    testing::internal::CaptureStderr();
    // The length is checked before the admin device is opened, so the refusal shows here as a null
    // answer with the same message.
    EXPECT_EQ(query_attached_device(long_path.c_str()), nullptr);
    EXPECT_TRUE(says(testing::internal::GetCapturedStderr(), "Path " + long_path + " is too long"));
    EXPECT_EQ(requests(), lines{});

    // 63 characters fit: the request goes out (and the driver finds no node there).
    testing::internal::CaptureStderr();
    EXPECT_EQ(ks_attach_log(zrlog1.c_str(), "dg1", fits.c_str()), -1);
    testing::internal::GetCapturedStderr();
    // The attach is the last line, which shows that the path passed the length check whole and was
    // turned down by the driver instead.
    EXPECT_EQ(requests().back(), attach_line(zrlog1, fits, "EINVAL"));
}

// The only record in use is the volume being detached, so no other one keeps the definition and
// the remove follows.
TEST_F(driver_requests_test, detach_of_the_last_volume_removes_the_definition) {
    preset_define(zrlog1, "dg1");
    preset_attach(zrlog1, vol01);
    EXPECT_EQ(ks_detach_log(zrlog1.c_str(), vol01.c_str()), 0);
    EXPECT_EQ(requests(), (lines{query(zrlog1, "0"), detach_line(zrlog1, vol01, devno(vol01), "0"),
                                 "ioctl " + zrlog1 + " KS_CFG_REMOVE arg=0 -> 0"}));
    // The driver no longer knows the device at all, which is more than having no volumes.
    EXPECT_EQ(state().device(zrlog1), nullptr);
}

TEST_F(driver_requests_test, detach_keeps_the_definition_while_another_volume_stays) {
    preset_define(zrlog1, "dg1");
    const std::string vol02 = volume("dg1", "vol02");
    preset_attach(zrlog1, vol02);  // record 0: the other volume comes first
    preset_attach(zrlog1, vol01);
    // The search must look past the volume being detached and find vol02 in another record; the
    // journal then ends with the detach.
    EXPECT_EQ(ks_detach_log(zrlog1.c_str(), vol01.c_str()), 0);
    EXPECT_EQ(requests(),
              (lines{query(zrlog1, "0"), detach_line(zrlog1, vol01, devno(vol01), "0")}));
    const auto st = state();
    const auto* d = st.device(zrlog1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->vols[0].path, vol02);
    EXPECT_EQ(d->volumes_in_use(), 1u);
}

// The reply to the query serves only to find other volumes, not to check that this one is
// attached, so the detach is sent even though the device has no record in use.
TEST_F(driver_requests_test, detach_of_an_unlisted_volume_lets_the_driver_decide) {
    preset_define(zrlog1, "dg1");
    // The driver refuses: nothing more is sent.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ks_detach_log(zrlog1.c_str(), vol01.c_str()), -1);
    EXPECT_TRUE(says(testing::internal::GetCapturedStderr(),
                     "ERROR: ioctl KS_CFG_DETACH failed: No such file or directory\n"));
    EXPECT_EQ(requests(),
              (lines{query(zrlog1, "0"), detach_line(zrlog1, vol01, devno(vol01), "ENOENT")}));
    // A driver that takes it is followed by the remove, no other record being in use.
    fail({"KS_CFG_DETACH", "=0", "1"});
    EXPECT_EQ(ks_detach_log(zrlog1.c_str(), vol01.c_str()), 0);
    const lines all = requests();
    // Only the last three lines belong to the second call; the refused first call left two lines
    // before them.
    EXPECT_EQ(lines(all.end() - 3, all.end()),
              (lines{query(zrlog1, "0"), detach_line(zrlog1, vol01, devno(vol01), "0 (rule)"),
                     "ioctl " + zrlog1 + " KS_CFG_REMOVE arg=0 -> 0"}));
}

// The cases follow the order of steps in a detach: query, device number of the volume, detach,
// remove. The count of requests shows how far each one came.
TEST_F(driver_requests_test, detach_reports_each_failure) {
    struct failure {
        // When false the driver does not know the device, and its EEXIST is a plain failure here,
        // whereas an attach would go on to define the device.
        bool defined;
        std::vector<std::string> rule;  // empty: none
        // Empty stands for vol01. The one other path has no node, so the call fails on the
        // volume's device number, after the query but before the detach.
        std::string volume;
        std::string message;
        // The refused request is counted too: a refused detach makes 2, and a refused remove makes
        // 3.
        std::size_t requests;
        int result;  // a refused removal after the detach still leaves it detached
    };
    const failure cases[] = {
        {false, {}, "", "ioctl KS_CFG_QUERY failed: File exists", 1, -1},
        {true,
         {},
         "/dev/zr/rdsk/dg1/gone",
         "Cannot stat device /dev/zr/rdsk/dg1/gone: No such file or directory",
         1, -1},
        {true,
         {"KS_CFG_DETACH", "EBUSY"},
         "",
         "ioctl KS_CFG_DETACH failed: Device or resource busy",
         2, -1},
        {true,
         {"KS_CFG_REMOVE", "EBUSY"},
         "",
         "ioctl KS_CFG_REMOVE failed: Device or resource busy",
         3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::string error;
        ASSERT_TRUE(kest::sim::save_driver_state(root_, {}, &error)) << error;
        ASSERT_TRUE(kest::sim::clear_fail_rules(root_, &error)) << error;
        if (c.defined) {
            preset_define(zrlog1, "dg1");
            preset_attach(zrlog1, vol01);
        }
        if (!c.rule.empty()) fail(c.rule);
        const std::string vol = c.volume.empty() ? vol01 : c.volume;
        const std::size_t before = requests().size();
        testing::internal::CaptureStderr();
        EXPECT_EQ(ks_detach_log(zrlog1.c_str(), vol.c_str()), c.result);
        EXPECT_TRUE(says(testing::internal::GetCapturedStderr(), "ERROR: " + c.message + "\n"));
        EXPECT_EQ(requests().size() - before, c.requests);
    }
}

// Here the simulated driver itself refuses the remove, because a file system uses the device,
// while the table above forces the same error with a rule.
TEST_F(driver_requests_test, a_detach_that_the_driver_took_stays_when_the_remove_fails) {
    preset_define(zrlog1, "dg1");
    preset_attach(zrlog1, vol01);
    std::string error;
    ASSERT_TRUE(kest::sim::preset_fs(root_, zrlog1, 3, "/mnt/data", &error)) << error;
    testing::internal::CaptureStderr();
    // Detached it is, and so the result says; the refused removal is reported.
    EXPECT_EQ(ks_detach_log(zrlog1.c_str(), vol01.c_str()), 0);
    EXPECT_TRUE(says(testing::internal::GetCapturedStderr(),
                     "ERROR: ioctl KS_CFG_REMOVE failed: Device or resource busy\n"));
    const auto st = state();
    const auto* d = st.device(zrlog1);
    ASSERT_NE(d, nullptr);
    // The device stays defined with no volume in use: the detach is not undone when the remove is
    // refused.
    EXPECT_EQ(d->volumes_in_use(), 0u);
}

// A result of 0 does not tell a nonzero cleaner word from a device that is undefined or cannot be
// opened, so the three are tried separately.
TEST_F(driver_requests_test, check_cleaner_is_one_only_for_a_zero_cleaner_word) {
    logdev("zrlog2");
    logdev("zrlog3");
    preset_define(zrlog1);
    preset_define("/dev/kest/zrlog2");
    preset_cleaner("/dev/kest/zrlog2", 7);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ks_check_cleaner(zrlog1.c_str()), 1);
    EXPECT_EQ(ks_check_cleaner("/dev/kest/zrlog2"), 0);
    EXPECT_EQ(ks_check_cleaner("/dev/kest/zrlog3"), 0);  // not defined
    // The refused query on zrlog3 is silent. Only a node that does not open gives a message, and
    // that one comes from the file wrapper.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(ks_check_cleaner("/dev/kest/zrlog4"), 0);  // no node
    EXPECT_TRUE(
        says(testing::internal::GetCapturedStderr(), "Cannot open file /dev/kest/zrlog4\n"));
}

// The returned string belongs to the caller, and the count of used memory shows both its exact
// size and its release.
TEST_F(driver_requests_test, query_attached_device_returns_a_copy_of_the_drivers_answer) {
    logdev("zrlog2");
    preset_define("/dev/kest/zrlog2", "dg1");
    preset_attach("/dev/kest/zrlog2", vol01);
    const int used = ks_memused;
    char* dev = query_attached_device(vol01.c_str());
    ASSERT_NE(dev, nullptr);
    EXPECT_STREQ(dev, "/dev/kest/zrlog2");
    // The path has 16 characters, so the copy takes 17 bytes with its terminator.
    EXPECT_EQ(ks_memused, used + static_cast<int>(sizeof "/dev/kest/zrlog2"));
    ks_free_string(dev);
    EXPECT_EQ(ks_memused, used);

    const std::string vol02 = volume("dg1", "vol02");
    // A volume attached nowhere is an ordinary answer: the driver succeeds with an empty device
    // field, and null is returned.
    EXPECT_EQ(query_attached_device(vol02.c_str()), nullptr);
    EXPECT_EQ(requests(), (lines{"ioctl /dev/kest/admin KS_ADMIN_IOCTL GET_DEVICE vd_vol=" + vol01 +
                                     " -> 0 vd_dev=/dev/kest/zrlog2",
                                 "ioctl /dev/kest/admin KS_ADMIN_IOCTL GET_DEVICE vd_vol=" + vol02 +
                                     " -> 0 vd_dev="}));
}

TEST_F(driver_requests_test, query_attached_device_warns_when_the_admin_device_fails) {
    // An answer the driver did not fill is none.
    fail({"KS_ADMIN_IOCTL", "=0", "1"});
    // The rule reports success without filling the record. Its device field was zeroed before the
    // request, so it reads as empty and the result is null.
    EXPECT_EQ(query_attached_device(vol01.c_str()), nullptr);

    fail({"KS_ADMIN_IOCTL", "ENODEV", "1"});
    testing::internal::CaptureStderr();
    EXPECT_EQ(query_attached_device(vol01.c_str()), nullptr);
    EXPECT_TRUE(says(testing::internal::GetCapturedStderr(),
                     "WARNING:  Cannot issue KS_ADMIN_IOCTL No such device\n"));

    std::string error;
    // With the node gone the open already fails, which has a warning of its own and sends no
    // request.
    ASSERT_TRUE(kest::sim::remove_node(root_, "/dev/kest/admin", &error)) << error;
    testing::internal::CaptureStderr();
    EXPECT_EQ(query_attached_device(vol01.c_str()), nullptr);
    EXPECT_TRUE(says(testing::internal::GetCapturedStderr(),
                     "WARNING:  Cannot open admin device /dev/kest/admin: No such file or "
                     "directory\n"));
    // Two of the three calls reached the driver; the last one stopped at the open.
    EXPECT_EQ(requests().size(), 2u);
}

}  // namespace
}  // namespace driver_test
