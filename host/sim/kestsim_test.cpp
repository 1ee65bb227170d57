// kestsim and the start-up of simulated programs, run as processes.
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/sim/init_root.h"
#include "host/sim/journal.h"
#include "host/sim/node_table.h"
#include "tests/support/sim_host_fixture.h"
#include "tests/support/sim_programs.h"

namespace kest::sim {
namespace {

using test::process_result;

// Runs kestsim as a child process, so a test sees its exit code and output, and the state it
// leaves in the root, which the test reads in its own process.
class kestsim_test : public test::sim_host_fixture {
protected:
    // The base fixture is set up first. A fatal failure here keeps the test body from running, so
    // a missing program gives one clear message instead of many odd ones.
    void SetUp() override {
        sim_host_fixture::SetUp();
        struct stat st;
        ASSERT_EQ(::stat((std::string(KEST_SIM_BIN_DIR) + "/kestsim").c_str(), &st), 0)
            << "build sim_kestsim before these tests";
    }
    // kestsim ARGS on this host, with variables NAME=VALUE added.
    process_result run(const std::vector<std::string>& args,
                       const std::vector<std::string>& variables = {}) {
        test::env_list env;
        for (const auto& v : variables) {
            // Splits at the first '=' only, so a value may contain more of them; "KEST_SIM_TRACE="
            // gives a variable that is set but empty.
            const auto eq = v.find('=');
            env.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        }
        return kestsim(args, env);
    }
    // kestsim ARGS on the root at root, or with no KEST_SIMROOT when it is empty.
    process_result run_on(const std::string& root, const std::vector<std::string>& args) {
        test::env_list env = test::sim_environment(root);
        // The entry without a value stands for an unset variable, which is a different case from
        // one set to an empty string.
        if (root.empty()) env.emplace_back(root_variable, std::nullopt);
        return test::run_process(test::sim_bin("kestsim"), args, env);
    }
};

TEST_F(kestsim_test, init_makes_a_host_and_refuses_to_make_one_twice) {
    std::string fresh = temp_ + "/new/host";  // made with its parents
    auto r = run_on(fresh, {"init"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const char* d : {"/etc/kest", "/dev/kest", "/dev/zr/dsk", "/dev/zr/rdsk", "/dev/dsk",
                          "/dev/rdsk", "/usr/sbin", "/opt/HLMXzrfs/sbin"}) {
        struct stat st;
        EXPECT_TRUE(::stat((fresh + d).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << d;
    }
    struct stat st;
    ASSERT_EQ(::stat((fresh + "/etc/mnttab").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    sim_root root;
    std::string error;
    ASSERT_TRUE(sim_root::open(fresh, &root, &error)) << error;
    const std::pair<const char*, std::string_view> nodes[] = {
        {"/dev/kest/admin", role_admin},
        {"/dev/null", role_null},
        {"/dev/zero", role_zero},
        {"/dev/zrportal", role_portal},
    };
    for (const auto& [path, role] : nodes) {
        node_record n;
        ASSERT_TRUE(find_node(root, path, &n)) << path;
        EXPECT_EQ(n.type, 'c') << path;
        EXPECT_EQ(n.role, role) << path;
    }
    // Each substitute tool that is built is linked; one that is not, is not.
    for (const auto& tool : tool_links) {
        std::string built = std::string(KEST_SIM_BIN_DIR) + "/" + std::string(tool.program);
        std::string link = fresh + std::string(tool.path);
        if (::access(built.c_str(), X_OK) == 0) {
            // readlink adds no terminating zero, so the buffer starts zeroed and its last byte is
            // held back from the call.
            char target[4096] = {};
            ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0) << link;
            EXPECT_EQ(std::string(target), built);
        } else {
            // lstat looks at the link itself. stat would also fail on a link whose target is
            // missing, and so would hide a link wrongly made to a program that was not built.
            EXPECT_NE(::lstat(link.c_str(), &st), 0) << link;
        }
    }

    // The directory is now full as well as a host, and the message must name the second reason.
    r = run_on(fresh, {"init"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("is a simulated host already"), std::string::npos) << r.err;

    std::string full = temp_ + "/full";
    ASSERT_EQ(::mkdir(full.c_str(), 0755), 0);
    // Creates an empty file in one step: if open fails, close gets -1, fails too and stops the
    // test.
    ASSERT_EQ(::close(::open((full + "/something").c_str(), O_WRONLY | O_CREAT, 0644)), 0);
    r = run_on(full, {"init"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("is not empty"), std::string::npos) << r.err;
    // A refusal must come before anything is made, so the directory may not have gained a /.sim.
    EXPECT_NE(::stat((full + "/.sim").c_str(), &st), 0);

    r = run_on("relative/host", {"init"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("not an absolute path"), std::string::npos) << r.err;
}

TEST_F(kestsim_test, node_and_rm) {
    auto r = run({"node", "/dev/kest/zrlog7", "c", "240", "7"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    node_record n;
    ASSERT_TRUE(find_node(root_, "/dev/kest/zrlog7", &n));
    EXPECT_EQ(n.type, 'c');
    EXPECT_EQ(n.rdev(), host::dev_make(240, 7));
    // The verb takes no role, so a node made by it carries role_none.
    EXPECT_EQ(n.role, role_none);

    struct case_t {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    // Status 2 is for a command line that cannot be understood, and status 1 for a well-formed
    // request that the host refuses. Thus "2x" is no number and gives 2, while 16384 is a number
    // but too large a major and gives 1. The first case relies on the node made above still being
    // there.
    const case_t refusals[] = {
        {{"node", "/dev/kest/zrlog7", "c", "240", "7"}, 1, "already a node"},
        {{"node", "/dev/kest/zrlog8", "x", "240", "8"}, 2, "c (character) or b (block)"},
        {{"node", "/dev/kest/zrlog8", "c", "2x", "8"}, 2, "decimal"},
        {{"node", "/dev/kest/zrlog8", "c", "16384", "8"}, 1, "major at most"},
        {{"node", "/dev/none/x", "b", "1", "1"}, 1, "no directory /dev/none"},
        {{"node", "/dev/kest/zrlog8", "c", "240"}, 2, "wrong number of operands"},
        {{"rm", "/dev/kest/zrlog9"}, 1, "is not a node"},
        {{"rm"}, 2, "wrong number of operands"},
    };
    for (const auto& c : refusals) {
        r = run(c.args);
        EXPECT_EQ(r.exit_code, c.status) << c.args[0] << " " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The usage text is expected only where the command line itself was wrong.
        if (c.status == 2) {
            EXPECT_NE(r.err.find("usage: kestsim"), std::string::npos) << r.err;
        }
    }

    r = run({"rm", "/dev/kest/zrlog7"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Removal has two halves, the record in the node table and the file at the node's real path,
    // and both must be gone.
    EXPECT_FALSE(find_node(root_, "/dev/kest/zrlog7", &n));
    EXPECT_FALSE(exists_real("/dev/kest/zrlog7"));
}

TEST_F(kestsim_test, journal_prints_the_lines_appended) {
    // kestsim does not journal its own runs: this one prints nothing, and the later one shows just
    // the two lines appended in between.
    auto r = run({"journal"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // Appended by the test's own process and printed by a child, so the two share nothing but the
    // file.
    ASSERT_TRUE(journal_append(root_, "ioctl /dev/kest/zrlog1 KS_CFG_QUERY -> EEXIST"));
    char arg0[] = "/usr/sbin/zredit", arg1[] = "-g", arg2[] = "dg1";
    char* argv[] = {arg0, arg1, arg2};
    ASSERT_TRUE(journal_run(root_, 3, argv));
    r = run({"journal"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "ioctl /dev/kest/zrlog1 KS_CFG_QUERY -> EEXIST\nrun /usr/sbin/zredit -g dg1\n");
}

TEST_F(kestsim_test, usage_for_no_verb_or_an_unknown_one) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                  std::vector<std::string>{"frobnicate"}}) {
        auto r = run(args);
        EXPECT_EQ(r.exit_code, 2);
        for (const char* verb : {"init", "node PATH c|b MAJOR MINOR", "rm PATH", "journal"}) {
            EXPECT_NE(r.err.find(verb), std::string::npos) << r.err;
        }
    }
}

TEST_F(kestsim_test, a_malformed_fault_variable_or_root_stops_the_program) {
    struct case_t {
        std::string variable;
        const char* message;
    };
    // Each message must hold enough of the faulty setting to find it: the variable's name, the
    // value or what could not be done.
    const case_t cases[] = {
        {"KEST_SIM_FAIL_AT=abc", "KEST_SIM_FAIL_AT=abc"},
        {"KEST_SIM_FAIL_AT=2:ENOTANERRNO", "ENOTANERRNO"},
        {"KEST_SIM_CRASH_AT=0", "KEST_SIM_CRASH_AT=0"},
        {"KEST_SIM_TRACE=", "KEST_SIM_TRACE"},
        {"KEST_SIM_TRACE=" + temp_ + "/no/dir/trace", "cannot create the trace file"},
    };
    for (const auto& c : cases) {
        // The verb would succeed with a sound environment, so finding no node afterwards proves
        // that the program stopped before running it. For the same reason all cases can use one
        // path.
        auto r = run({"node", "/dev/kest/zrlog1", "c", "240", "1"}, {c.variable});
        EXPECT_EQ(r.exit_code, 1) << c.variable;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.variable << ": " << r.err;
        node_record n;
        EXPECT_FALSE(find_node(root_, "/dev/kest/zrlog1", &n)) << c.variable << " ran the verb";
    }

    // This directory exists but is no host, unlike the next case, where no root is named at all.
    auto r = run_on(temp_, {"journal"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("not a simulated host"), std::string::npos) << r.err;
    r = run_on("", {"journal"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("KEST_SIMROOT is not set"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kest::sim
