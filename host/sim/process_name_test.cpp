// The simulated host's question for a process's command name: a counted,
// traced call ("procname") that the fault plan can fail, answered from the
// real machine's processes.
#include "host/sim/sim_host.h"

#include "tests/support/sim_host_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kest::sim {
namespace {

class process_name_test : public test::sim_host_fixture {};

TEST_F(process_name_test, is_counted_traced_and_failed_like_every_call) {
    // The child is reaped below so that its number names no process; left as a zombie it would
    // still have an entry under /proc.
    const pid_t ended = ::fork();
    // Leaving with _exit keeps the child from running the exit handlers and flushing the buffers
    // it inherited from the test program.
    if (ended == 0) ::_exit(0);
    int status = 0;
    ::waitpid(ended, &status, 0);

    const std::string own = std::to_string(::getpid());
    std::string expected_name;
    {
        std::ifstream comm("/proc/" + own + "/comm");
        std::getline(comm, expected_name);
    }

    fault_plan plan;
    plan.trace_path = temp_ + "/trace";
    // The calls below are numbered 1 for this process, 2 for the ended one and 3 for this process
    // again, so the third fails although its process exists.
    plan.fail_at = 3;
    sim_host h(root_, plan);
    std::string name;
    EXPECT_EQ(h.process_name(::getpid(), &name), 0);
    EXPECT_EQ(name, expected_name);
    errno = 0;
    EXPECT_EQ(h.process_name(ended, &name), -1);
    EXPECT_EQ(errno, ESRCH);
    errno = 0;
    EXPECT_EQ(h.process_name(::getpid(), &name), -1);
    EXPECT_EQ(errno, EIO);
    // An injected failure clears the name, so no earlier answer can be mistaken for this one.
    EXPECT_EQ(name, "");
    EXPECT_EQ(h.call_count(), 3u);

    std::ifstream in(plan.trace_path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The two tabs in a row enclose the empty detail field; the last field is the name found or
    // the errno name.
    const std::vector<std::string> expected = {
        "1\tprocname\t" + own + "\t\t" + expected_name,
        "2\tprocname\t" + std::to_string(ended) + "\t\tESRCH",
        "3\tprocname\t" + own + "\t\tEIO",
    };
    EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace kest::sim
