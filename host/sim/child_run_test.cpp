/*
 * Runs small shell scripts through sim_host::run and checks what comes back: exit status, captured
 * output, errno. The fixture writes each script below the simulated root, and the tests name it by
 * its simulated path. A start that fails shows as -1 with errno, while a child that started gives
 * 0 however it ended, its fate being in the result.
 */
#include "host/sim/child_run.h"

#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "host/sim/sim_host.h"
#include "tests/support/sim_host_fixture.h"

namespace kest::sim {
namespace {

class child_run_test : public test::sim_host_fixture {
protected:
    void script(const std::string& path, const std::string& body) {
        write_real(path, "#!/bin/sh\n" + body);
        ASSERT_EQ(::chmod(real(path).c_str(), 0755), 0);
    }
};

TEST_F(child_run_test, runs_the_program_inside_the_root_with_a_clean_environment) {
    // "$@" leaves out argv[0], so the output begins with "-QA,-ev_bdev=5,". The form ${NAME-none}
    // gives "none" just for an unset variable; one passed on empty would print as empty and fail
    // the comparison.
    script("/usr/sbin/zrprint",
           "printf '%s,' \"$@\"\n"
           "printf '%s %s %s %s\\n' \"$KEST_SIMROOT\" \"${KEST_SIM_FAIL_AT-none}\" "
           "\"${KEST_SIM_CRASH_AT-none}\" \"${KEST_SIM_TRACE-none}\"\n"
           "echo on-stderr >&2\n"
           "exit 3\n");
    // What the caller's environment holds must not reach the child.
    ::setenv("KEST_SIMROOT", "/somewhere/else", 1);
    ::setenv("KEST_SIM_FAIL_AT", "4", 1);
    ::setenv("KEST_SIM_CRASH_AT", "5", 1);
    ::setenv("KEST_SIM_TRACE", "/tmp/x", 1);
    sim_host h(root_);
    child_spec child;
    child.path = "/usr/sbin/zrprint";
    child.argv = {"/usr/sbin/zrprint", "-QA", "-ev_bdev=5"};
    child.out = child_stream::capture;
    child.err = child_stream::join_output;
    child_result result;
    int r = h.run(child, &result);
    // Cleared before the first assertion, since a failing ASSERT leaves the test at once and the
    // variables would leak into later tests.
    for (const char* v : {"KEST_SIMROOT", "KEST_SIM_FAIL_AT", "KEST_SIM_CRASH_AT", "KEST_SIM_TRACE"}) {
        ::unsetenv(v);
    }
    ASSERT_EQ(r, 0);
    ASSERT_TRUE(result.exited());
    EXPECT_EQ(result.exit_code(), 3);
    EXPECT_EQ(result.output, "-QA,-ev_bdev=5," + dir_ + " none none none\non-stderr\n");
}

TEST_F(child_run_test, streams_go_where_the_spec_says) {
    script("/usr/sbin/talk", "echo out; echo err >&2; read line; echo \"in=$line\"\n");
    sim_host h(root_);
    child_spec child;
    child.path = "/usr/sbin/talk";
    child.argv = {"talk"};
    // With null input the script's read meets end of file at once, so line is empty and the last
    // output is "in=".
    child.in = child_stream::null;
    child.out = child_stream::capture;
    child.err = child_stream::null;
    child_result result;
    ASSERT_EQ(h.run(child, &result), 0);
    EXPECT_EQ(result.output, "out\nin=\n");
    EXPECT_EQ(result.exit_code(), 0);

    child.err = child_stream::capture;  // only standard output can be captured
    EXPECT_EQ(h.run(child, &result), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(child_run_test, output_beyond_the_limit_is_drained) {
    // 2000 lines of 41 bytes make 82000 bytes, more than a Linux pipe holds by default (65536). A
    // parent that stopped reading at the limit would leave the child blocked or killed by SIGPIPE,
    // so the exit code 0 below shows that the rest was read.
    script("/usr/sbin/chatty", "i=0; while [ $i -lt 2000 ]; do echo 0123456789012345678901234567890123456789; i=$((i+1)); done\n");
    sim_host h(root_);
    child_spec child;
    child.path = "/usr/sbin/chatty";
    child.argv = {"chatty"};
    child.out = child_stream::capture;
    child.output_limit = 10;
    child_result result;
    ASSERT_EQ(h.run(child, &result), 0);
    EXPECT_EQ(result.output, "0123456789");
    EXPECT_TRUE(result.exited());
    EXPECT_EQ(result.exit_code(), 0);
}

TEST_F(child_run_test, a_program_that_cannot_start_is_reported_with_its_errno) {
    write_real("/usr/sbin/plain", "not a program\n");
    // Without an execute bit the exec fails with EACCES, even for root, before the content
    // matters.
    ASSERT_EQ(::chmod(real("/usr/sbin/plain").c_str(), 0644), 0);
    sim_host h(root_);
    struct case_t {
        const char* path;
        int err;
    };
    for (const case_t& c : {case_t{"/usr/sbin/absent", ENOENT}, case_t{"/usr/sbin/plain", EACCES}}) {
        child_spec child;
        child.path = c.path;
        child.argv = {c.path};
        child_result result;
        EXPECT_EQ(h.run(child, &result), -1) << c.path;
        EXPECT_EQ(errno, c.err) << c.path;
    }
}

TEST_F(child_run_test, a_killed_child_is_reported_as_signalled) {
    // $$ is the shell's own process id, so the script kills the very process that run waits for.
    script("/usr/sbin/dies", "kill -9 $$\n");
    sim_host h(root_);
    child_spec child;
    child.path = "/usr/sbin/dies";
    child.argv = {"dies"};
    child_result result;
    ASSERT_EQ(h.run(child, &result), 0);
    EXPECT_TRUE(result.signalled());
    EXPECT_FALSE(result.exited());
}

}  // namespace
}  // namespace kest::sim
