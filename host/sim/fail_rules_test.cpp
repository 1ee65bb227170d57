/*
 * Follows fail rules from their words to their effect on a simulated host. Words are parsed into a
 * rule, the rule is added to the store under root_, and take_fail_rule then asks whether a stored
 * rule answers a given request on a node. The store outlives each call, so the order of adding and
 * taking decides what later steps see. The last test goes through sim_host instead, checking
 * rules, the journal and an injected failure on the disk queries.
 */
#include "host/sim/fail_rules.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "host/sim/request_names.h"
#include "tests/support/driver_fixture.h"

namespace kest::sim {
namespace {

TEST(fail_rule_words, parse_and_format_agree) {
    struct rule_case {
        std::vector<std::string> words;
        std::string line;  // empty: refused
    };
    // An accepted rule is a request with an optional :subcommand, an optional node, an errno name
    // or =result, and an optional count. Formatting must give the same words back, joined by
    // single spaces. Among the refused values, =99999999999 does not fit a 32-bit result, and a
    // count of 0 would make a rule that never answers.
    const rule_case cases[] = {
        {{"KS_CFG_ATTACH", "ENOSPC"}, "KS_CFG_ATTACH ENOSPC"},
        {{"KS_CFG_ATTACH", "/dev/kest/zrlog1", "ENOSPC", "2"},
         "KS_CFG_ATTACH /dev/kest/zrlog1 ENOSPC 2"},
        {{"KS_CLUSTER_MASTER", "=1"}, "KS_CLUSTER_MASTER =1"},
        {{"DKIOCGAPART", "/dev/rdsk/c0t0d0s3", "EIO", "1"}, "DKIOCGAPART /dev/rdsk/c0t0d0s3 EIO 1"},
        {{"KS_ADMIN_IOCTL", "=0", "3"}, "KS_ADMIN_IOCTL =0 3"},
        {{"ZR_ADMIN:52", "/mnt/snap", "EINVAL"}, "ZR_ADMIN:52 /mnt/snap EINVAL"},
        {{"KS_ADMIN_IOCTL:GET_DEVICE", "ENXIO"}, "KS_ADMIN_IOCTL:GET_DEVICE ENXIO"},
        {{"ZRPORTAL:53", "=1"}, "ZRPORTAL:53 =1"},
        {{"DKIOCGVTOC", "EIO"}, "DKIOCGVTOC EIO"},
        {{"ZR_GETFSOPT:1", "EIO"}, ""},  // it takes no subcommand
        {{"ZR_ADMIN:", "EIO"}, ""},
        {{"ZR_ADMIN:5 2", "EIO"}, ""},
        {{"ZR_ADMIN:52:1", "EIO"}, ""},
        {{"KS_CFG_NOTHING", "EIO"}, ""},
        {{"KS_CFG_ATTACH"}, ""},
        {{"KS_CFG_ATTACH", "/dev/kest/zrlog1"}, ""},
        {{"KS_CFG_ATTACH", "ENOTANERRNO"}, ""},
        {{"KS_CFG_ATTACH", "=-1"}, ""},
        {{"KS_CFG_ATTACH", "="}, ""},
        {{"KS_CFG_ATTACH", "=99999999999"}, ""},
        {{"KS_CFG_ATTACH", "EIO", "0"}, ""},
        {{"KS_CFG_ATTACH", "EIO", "x"}, ""},
        {{"KS_CFG_ATTACH", "EIO", "1", "more"}, ""},
        // The rule is stored as one line of words: a node that is not one is refused.
        {{"KS_CFG_ATTACH", "/dev/kest/zr log1", "EIO"}, ""},
        {{"KS_CFG_ATTACH", "/dev/kest/zrlog1\nKS_CFG_QUERY", "EIO"}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        fail_rule rule;
        // Fresh for each case, so a message left by an earlier refusal cannot satisfy the check
        // that this one explains itself.
        std::string error;
        const bool ok = parse_fail_rule(c.words, &rule, &error);
        std::string shown;
        for (const auto& w : c.words) shown += w + " ";
        EXPECT_EQ(ok, !c.line.empty()) << shown << error;
        if (ok) {
            EXPECT_EQ(format_fail_rule(rule), c.line);
        } else {
            EXPECT_FALSE(error.empty()) << shown;
        }
    }
}

class fail_rules_test : public test::driver_fixture {};

TEST_F(fail_rules_test, the_first_matching_rule_answers_until_its_count_runs_out) {
    std::string error;
    fail_rule rule;
    ASSERT_TRUE(parse_fail_rule({"KS_CFG_QUERY", "/dev/kest/zrlog1", "EIO", "1"}, &rule, &error));
    // The narrow rule has to go in first. Behind the =7 rule, which fits any node and has no
    // count, it would never be reached.
    ASSERT_TRUE(add_fail_rule(root_, rule, &error)) << error;
    ASSERT_TRUE(parse_fail_rule({"KS_CFG_QUERY", "=7"}, &rule, &error));
    ASSERT_TRUE(add_fail_rule(root_, rule, &error)) << error;

    struct take {
        std::string request, node;
        bool matched;
        fail_answer answer;
    };
    // The rows are one sequence over the same store. The zrlog2 request passes over the EIO rule
    // without using up its count, the first zrlog1 request spends it, and the next one falls
    // through to =7.
    const take takes[] = {
        {"KS_CFG_ATTACH", "/dev/kest/zrlog1", false, {}},
        {"KS_CFG_QUERY", "/dev/kest/zrlog2", true, {7, 0}},
        {"KS_CFG_QUERY", "/dev/kest/zrlog1", true, {-1, EIO}},
        {"KS_CFG_QUERY", "/dev/kest/zrlog1", true, {7, 0}},  // the unlimited rule stays
        {"KS_CFG_QUERY", "/dev/kest/zrlog1", true, {7, 0}},
    };
    for (const auto& t : takes) {
        bool matched = false;
        fail_answer answer;
        ASSERT_TRUE(take_fail_rule(root_, t.request, t.node, &matched, &answer, &error)) << error;
        EXPECT_EQ(matched, t.matched) << t.request << " " << t.node;
        // Without a match there is no answer to compare, so the empty answer in the first row is
        // only a filler.
        if (matched) {
            EXPECT_EQ(answer.result, t.answer.result);
            EXPECT_EQ(answer.err, t.answer.err);
        }
    }
    std::vector<fail_rule> left;
    ASSERT_TRUE(load_fail_rules(root_, &left, &error)) << error;
    // A spent rule leaves the store altogether; only the unlimited one is still loaded.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(format_fail_rule(left[0]), "KS_CFG_QUERY =7");
    ASSERT_TRUE(clear_fail_rules(root_, &error)) << error;
    // left still holds the rule from the earlier load, so this also shows that loading replaces
    // the vector's contents rather than adding to them.
    ASSERT_TRUE(load_fail_rules(root_, &left, &error)) << error;
    EXPECT_TRUE(left.empty());
}

// One rule is narrowed by subcommand and open to any node, the other by node and open to any
// subcommand. Neither has a count, so the rows do not depend on their order.
TEST_F(fail_rules_test, a_subcommand_rule_answers_that_subcommand_alone) {
    fail({"ZR_ADMIN:52", "EINVAL"});
    fail({"ZR_ADMIN", "/mnt/other", "=3"});
    struct take {
        std::string sub, node;
        bool matched;
        int result;
    };
    // Subcommand 521 must not match the rule for 52: the whole subcommand is compared, not a
    // prefix. An errno rule shows as result -1.
    const take takes[] = {
        {"52", "/mnt/snap", true, -1},
        {"1", "/mnt/snap", false, 0},
        {"", "/mnt/snap", false, 0},  // a request whose record held no subcommand
        {"1", "/mnt/other", true, 3},
        {"521", "/mnt/snap", false, 0},
    };
    for (const auto& t : takes) {
        bool matched = false;
        fail_answer answer;
        std::string error;
        ASSERT_TRUE(take_fail_rule(root_, "ZR_ADMIN", t.sub, t.node, &matched, &answer, &error));
        EXPECT_EQ(matched, t.matched) << t.sub << " " << t.node;
        if (matched) {
            EXPECT_EQ(answer.result, t.result) << t.sub << " " << t.node;
        }
    }
}

TEST_F(fail_rules_test, a_rules_node_is_resolved_inside_the_root) {
    std::string error;
    fail_rule rule;
    // The rule spells the node with a .. and a doubled slash, while the request below uses the
    // plain path. Comparing the two as raw text would find no match.
    ASSERT_TRUE(
        parse_fail_rule({"KS_CFG_QUERY", "/dev/kest/../kest//zrlog1", "EIO"}, &rule, &error));
    ASSERT_TRUE(add_fail_rule(root_, rule, &error)) << error;
    bool matched = false;
    fail_answer answer;
    ASSERT_TRUE(
        take_fail_rule(root_, "KS_CFG_QUERY", "/dev/kest/zrlog1", &matched, &answer, &error));
    EXPECT_TRUE(matched);
}

// The disk queries of volume and slice nodes are journaled and open to rules.
TEST_F(fail_rules_test, disk_queries_are_journaled_and_follow_the_rules) {
    const std::string vol = volume("dg1", "vol01");
    std::string error;
    fail_rule rule;
    // With a count of 1 the first DKIOCGAPART gets the rule's errno and the second reaches the
    // image device.
    ASSERT_TRUE(parse_fail_rule({"DKIOCGAPART", vol, "ENOTTY", "1"}, &rule, &error));
    ASSERT_TRUE(add_fail_rule(root_, rule, &error)) << error;

    sim_host h(root_);
    const int fd = h.open(vol.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    // Starts at a value the device does not report here, so the 0 checked below must have been
    // written by dk_info.
    int slice = -1;
    EXPECT_EQ(h.dk_info(fd, &slice), 0);
    EXPECT_EQ(slice, 0);
    dk_slice table[dk_nslices];
    EXPECT_EQ(h.dk_slices(fd, table), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(h.dk_slices(fd, table), 0);
    // The table counts blocks of 512 bytes, so 32 blocks mean a 16 KiB image, and the read at 8192
    // below lies inside it.
    EXPECT_EQ(table[0].nblk, 32);
    // Reads still reach the image through the wrapped device.
    char sb[4];
    ASSERT_EQ(h.lseek(fd, 8192, SEEK_SET), 8192);
    ASSERT_EQ(h.read(fd, sb, sizeof sb), 4);
    EXPECT_EQ(std::memcmp(sb, "ZrLd", 4), 0);
    EXPECT_EQ(h.close(fd), 0);
    // Only the disk queries are journaled: the open, seek, read and close leave no line. The
    // suffix (rule) tells a rule's answer from the device's own.
    EXPECT_EQ(journal(), (std::vector<std::string>{"ioctl " + vol + " DKIOCINFO -> 0",
                                                   "ioctl " + vol + " DKIOCGAPART -> ENOTTY (rule)",
                                                   "ioctl " + vol + " DKIOCGAPART -> 0"}));

    fault_plan plan;
    // A new host counts from 1 again: its open is call 1 and dk_info is call 2.
    plan.fail_at = 2;
    plan.fail_errno = ENXIO;
    sim_host injected(root_, plan);
    const int fd2 = injected.open(vol.c_str(), O_RDONLY, 0);
    EXPECT_EQ(injected.dk_info(fd2, &slice), -1);
    injected.close(fd2);
    EXPECT_EQ(journal().back(), "ioctl " + vol + " DKIOCINFO -> ENXIO (injected)");
}

}  // namespace
}  // namespace kest::sim
