/*
 * Exercises the cluster requests against a simulated driver and judges them by four traces: the
 * return value, the text on standard error, the log of requests the driver received and the flags
 * it stored. Fail rules make a chosen request answer an error or a positive number, which drives
 * the refusal paths. The later tests go through attach and detach as well, to show that mastering
 * comes before any configuration request. The log keeps growing within a test, so a second step is
 * checked from the count taken before it.
 */
#include "logadmin/cluster_devices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/sim/driver_state.h"
#include "host/sim/fail_rules.h"
#include "host/sim/node_table.h"
#include "logadmin/driver_requests.h"
#include "runtime/catalogue.h"
#include "runtime/memory.h"
#include "runtime/messages.h"
#include "tests/support/driver_fixture.h"

namespace driver_test {
namespace {

using kest::test::says;
using lines = std::vector<std::string>;

const std::string czrlog1 = "/dev/kest/czrlog1";

std::string cluster(const std::string& request, const std::string& result) {
    return "ioctl " + czrlog1 + " " + request + " -> " + result;
}

// Descriptors the process holds: every request routine closes its node again.
std::size_t open_descriptors() {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        // The directory being listed is itself open and counted. That adds the same to each count,
        // so only a comparison of two counts means anything.
        ++n;
    }
    return n;
}

// Gives each test a simulated host and the device czrlog1. flags() loads the driver state afresh
// from root_ on each call, so it shows what the requests so far have left behind; a failed load
// marks the test as failed but does not stop it.
class cluster_devices_test : public kest::test::driver_fixture {
protected:
    void SetUp() override {
        driver_fixture::SetUp();
        install_sim_host();
        logdev("czrlog1");
    }
    kest::sim::cluster_flags flags() {
        kest::sim::driver_state st;
        std::string error;
        EXPECT_TRUE(kest::sim::load_driver_state(root_, &st, &error)) << error;
        return st.flags(czrlog1);
    }
};

TEST(cluster_device_names, only_the_prefix_is_tested) {
    struct name_case {
        const char* name;
        int expected;
    };
    // The near misses matter most: "czrlo" is one character short of the prefix, and
    // "/dev/kestczrlog5" lacks the slash after kest. A name without a leading slash is compared
    // from the eleventh character of the prefix on, so "czrlog" alone already matches.
    const name_case cases[] = {
        {"/dev/kest/czrlog5", 1},
        {"czrlog5", 1},
        {"/dev/kest/czrlog", 1},
        {"czrlog", 1},
        {"czrlog99x", 1},
        {"/dev/kest/zrlog5", 0},
        {"zrlog5", 0},
        {"/dev/kest/czrlo", 0},
        {"czrlo", 0},
        {"/dev/kestczrlog5", 0},
        {"/other/czrlog5", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "null");
        EXPECT_EQ(ks_is_clusterdevice(c.name), c.expected);
    }
    // No composed buffer limits the name.
    EXPECT_EQ(ks_is_clusterdevice(("czrlog" + std::string(200, '1')).c_str()), 1);
}

TEST_F(cluster_devices_test, mastering_recovers_first_only_when_the_device_asks) {
    EXPECT_EQ(ks_master_device(czrlog1.c_str()), 0);
    EXPECT_EQ(requests(),
              (lines{cluster("KS_CLUSTER_QUERY", "0"), cluster("KS_CLUSTER_MASTER", "0")}));
    EXPECT_TRUE(flags().master);

    preset_recover_needed(czrlog1);
    // The log still holds the first mastering's lines, so the slice that starts at this count
    // holds the second one's alone.
    const std::size_t before = requests().size();
    EXPECT_EQ(ks_master_device(czrlog1.c_str()), 0);
    const lines all = requests();
    EXPECT_EQ(lines(all.begin() + static_cast<long>(before), all.end()),
              (lines{cluster("KS_CLUSTER_QUERY", "0"), cluster("KS_CLUSTER_RECOVER", "0"),
                     cluster("KS_CLUSTER_MASTER", "0")}));
    // The recovery request has cleared the need, so another mastering would skip it.
    EXPECT_FALSE(flags().recover);
}

// ks_master_device drops the result of the recovery, so one call prints two messages and its -1
// comes from the master request. In the log, "(rule)" marks the answer forced by the fail rule;
// EAGAIN is the simulated driver's own.
TEST_F(cluster_devices_test, a_refused_recovery_is_followed_by_the_master_request) {
    preset_recover_needed(czrlog1);
    fail({"KS_CLUSTER_RECOVER", "EIO"});
    testing::internal::CaptureStderr();
    EXPECT_EQ(ks_master_device(czrlog1.c_str()), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(says(err, "ERROR:  Could not recover: " + czrlog1 + ": Input/output error\n"));
    // The device still needs its recovery, so the driver refuses the mastering.
    EXPECT_TRUE(
        says(err, "ERROR:  Could not master: " + czrlog1 + ": Resource temporarily unavailable\n"));
    EXPECT_EQ(requests(),
              (lines{cluster("KS_CLUSTER_QUERY", "0"), cluster("KS_CLUSTER_RECOVER", "EIO (rule)"),
                     cluster("KS_CLUSTER_MASTER", "EAGAIN")}));
    EXPECT_FALSE(flags().master);
}

TEST_F(cluster_devices_test, only_an_answer_of_exactly_zero_counts_as_success) {
    struct answer_case {
        std::vector<std::string> rule;
        // A plain function pointer takes the routines as they are and also a lambda without
        // captures, which supplies the request number that ks_device_recover wants as its second
        // argument.
        int (*call)(const char*);
        std::string message;
    };
    // A rule "=1" makes the driver answer 1, which sets no error number and is reported as
    // "Unexpected driver answer 1". A rule with an error name makes the request fail, and the
    // system's text for that error is shown instead.
    const answer_case cases[] = {
        {{"KS_CLUSTER_MASTER", "=1"},
         ks_master_device,
         " Could not master: " + czrlog1 + ": Unexpected driver answer 1\n"},
        {{"KS_CLUSTER_MASTER", "EPERM"},
         ks_master_device,
         " Could not master: " + czrlog1 + ": Operation not permitted\n"},
        {{"KS_CLUSTER_QUERY", "=2"},
         ks_master_device,
         " Could not query: " + czrlog1 + ": Unexpected driver answer 2\n"},
        {{"KS_CLUSTER_QUERY", "ENXIO"},
         ks_master_device,
         " Could not query: " + czrlog1 + ": No such device or address\n"},
        {{"KS_CLUSTER_RELEASE", "=3"},
         ks_release_device,
         " Could not release: " + czrlog1 + ": Unexpected driver answer 3\n"},
        {{"KS_CLUSTER_RECOVER", "=4"},
         [](const char* p) { return ks_device_recover(p, KS_CLUSTER_RECOVER); },
         " Could not recover: " + czrlog1 + ": Unexpected driver answer 4\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::string error;
        // Neighbouring cases rule the same request: the "=1" for KS_CLUSTER_MASTER has to be gone
        // before EPERM is set for it.
        ASSERT_TRUE(kest::sim::clear_fail_rules(root_, &error)) << error;
        fail(c.rule);
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.call(czrlog1.c_str()), -1);
        EXPECT_TRUE(says(testing::internal::GetCapturedStderr(), "ERROR: " + c.message));
    }
    EXPECT_FALSE(flags().master);
}

// The open failures share one default text; a catalogue of the test's own
// gives each number a text of its own, so the test sees which one was used.
TEST_F(cluster_devices_test, a_missing_node_fails_before_any_request) {
    const std::string gone = "/dev/kest/czrlog9";
    // Line n of the catalogue holds message n, so text 3203 goes to index 3202 and the unused
    // lines stay empty. The size must reach the highest number used below, here 3214.
    std::vector<std::string> texts(3214);
    for (int number : {3199, 3201, 3203, 3214}) {
        // The doubled backslash writes a backslash and an n into the file, which keeps each
        // message on one line of the catalogue.
        texts[number - 1] = std::to_string(number) + " %s: %s\\n";
    }
    std::string catalogue;
    for (const auto& t : texts) catalogue += t + "\n";
    std::filesystem::create_directories(root_.real("/usr/lib/locale/xx_XX/LC_MESSAGES"));
    {
        std::FILE* f = std::fopen(root_.real("/usr/lib/locale/xx_XX/LC_MESSAGES/uxzrfs").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(catalogue.c_str(), f);
        std::fclose(f);
    }
    const char* saved = std::getenv("LC_ALL");
    // Copied because setenv may invalidate what getenv returned; afterwards the pointer itself is
    // only compared with null.
    const std::string saved_value = saved != nullptr ? saved : "";
    ::setenv("LC_ALL", "xx_XX", 1);
    kest::catalogue_forget();
    zr_i18n_setup("kestattach");  // the catalogue is looked up once messages are set up

    struct open_case {
        const char* name;
        int (*call)(const char*);
        std::string message;
    };
    const std::string why = gone + ": No such file or directory\n";
    // Mastering fails in its cluster query, before its own open.
    const open_case cases[] = {
        {"master", ks_master_device, ": 3203 " + why},
        {"release", ks_release_device, ": 3201 " + why},
        {"recover", [](const char* p) { return ks_device_recover(p, KS_CLUSTER_RECOVER); },
         ": 3214 " + why},
        {"query", [](const char* p) {
             ks_cluster_info info{};
             return ks_cquery_device(p, &info);
         }, ": 3203 " + why},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.call(gone.c_str()), -1);
        EXPECT_TRUE(says(testing::internal::GetCapturedStderr(), "ERROR" + c.message));
    }
    // The open fails first, so the driver has seen no request from any of the four calls.
    EXPECT_EQ(requests(), lines{});

    // The environment belongs to the whole process, so it is put back for the tests that follow,
    // and the catalogue is forgotten after that.
    if (saved != nullptr) {
        ::setenv("LC_ALL", saved_value.c_str(), 1);
    } else {
        ::unsetenv("LC_ALL");
    }
    kest::catalogue_forget();
}

TEST_F(cluster_devices_test, release_gives_the_mastership_up) {
    // An assertion that stops the test: without mastership gained here, the cleared flag at the
    // end would prove nothing.
    ASSERT_EQ(ks_master_device(czrlog1.c_str()), 0);
    EXPECT_EQ(ks_release_device(czrlog1.c_str()), 0);
    EXPECT_EQ(requests().back(), cluster("KS_CLUSTER_RELEASE", "0"));
    EXPECT_FALSE(flags().master);
}

// ks_recover_dg has two ways to fail: a refused request gives -1 silently, while an admin device
// that does not open gives the positive error number and message 3216.
TEST_F(cluster_devices_test, recover_dg_forwards_its_value_and_the_result) {
    EXPECT_EQ(ks_recover_dg(77), 0);
    EXPECT_EQ(requests(), lines{"ioctl /dev/kest/admin KS_ADMIN_IOCTL RECOVER_DG ar_arg=77 -> 0"});
    fail({"KS_ADMIN_IOCTL", "EINVAL"});
    testing::internal::CaptureStderr();
    EXPECT_EQ(ks_recover_dg(5), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // no message of its own

    std::string error;
    ASSERT_TRUE(kest::sim::remove_node(root_, "/dev/kest/admin", &error)) << error;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ks_recover_dg(5), ENOENT);
    // One blank follows "ERROR:" here but two in the cluster messages, because the text of 3216
    // begins right after its number while theirs begin with a blank.
    EXPECT_TRUE(says(testing::internal::GetCapturedStderr(),
                     "ERROR: Cannot open kest admin device: error: No such file or directory\n"));
}

TEST_F(cluster_devices_test, attach_and_detach_master_the_device_first) {
    const std::string vol = volume("dg1", "vol01");
    EXPECT_EQ(ks_attach_log(czrlog1.c_str(), "dg1", vol.c_str()), 0);
    lines all = requests();
    // Stops the test on a short log, since the next check reaches three lines past the start.
    ASSERT_GE(all.size(), 3u);
    // Only the opening three requests and the last one are pinned down; what attach sends in
    // between is left free. The EEXIST answer to KS_CFG_QUERY does not keep the attach from going
    // on.
    EXPECT_EQ(lines(all.begin(), all.begin() + 3),
              (lines{cluster("KS_CLUSTER_QUERY", "0"), cluster("KS_CLUSTER_MASTER", "0"),
                     cluster("KS_CFG_QUERY", "EEXIST")}));
    EXPECT_EQ(all.back(), "ioctl " + czrlog1 + " KS_CFG_ATTACH ca_vol=" + vol + " -> 0");

    const std::size_t before = all.size();
    EXPECT_EQ(ks_detach_log(czrlog1.c_str(), vol.c_str()), 0);
    all = requests();
    // The detach's lines begin at index before, and it masters the device anew although the attach
    // has done so already.
    EXPECT_EQ(all.at(before), cluster("KS_CLUSTER_QUERY", "0"));
    EXPECT_EQ(all.at(before + 1), cluster("KS_CLUSTER_MASTER", "0"));
    EXPECT_EQ(all.back(), cluster("KS_CFG_REMOVE arg=0", "0"));
}

TEST_F(cluster_devices_test, a_failed_mastering_stops_attach_and_detach_before_the_open) {
    fail({"KS_CLUSTER_MASTER", czrlog1, "EBUSY"});
    testing::internal::CaptureStderr();
    EXPECT_EQ(ks_attach_log(czrlog1.c_str(), "dg1", "/dev/zr/rdsk/dg1/vol01"), -1);
    EXPECT_EQ(ks_detach_log(czrlog1.c_str(), "/dev/zr/rdsk/dg1/vol01"), -1);
    // The text is dropped; capturing it only keeps the expected refusals out of the test's output.
    testing::internal::GetCapturedStderr();
    for (const auto& line : requests()) {
        EXPECT_EQ(line.find("KS_CFG_"), std::string::npos) << line;
    }
    // Two calls with a query and a refused master request each.
    EXPECT_EQ(requests().size(), 4u);
}

TEST_F(cluster_devices_test, no_descriptor_stays_open) {
    const std::size_t before = open_descriptors();
    // Makes the mastering take its longest way, which opens the node three times: for the query,
    // the recovery and the master request.
    preset_recover_needed(czrlog1);
    EXPECT_EQ(ks_master_device(czrlog1.c_str()), 0);
    EXPECT_EQ(ks_release_device(czrlog1.c_str()), 0);
    EXPECT_EQ(ks_recover_dg(1), 0);
    const std::string vol = volume("dg1", "vol01");
    EXPECT_EQ(ks_attach_log(czrlog1.c_str(), "dg1", vol.c_str()), 0);
    EXPECT_EQ(ks_check_cleaner(czrlog1.c_str()), 1);
    char* dev = query_attached_device(vol.c_str());
    EXPECT_STREQ(dev, czrlog1.c_str());
    // The returned name has to be given back through ks_free_string, and only after the comparison
    // that reads it.
    ks_free_string(dev);
    EXPECT_EQ(ks_detach_log(czrlog1.c_str(), vol.c_str()), 0);
    EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace driver_test
