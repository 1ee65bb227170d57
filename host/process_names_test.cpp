/*
 * Checks read_process_name against a live child and against pids that name no process, and checks
 * that posix_host gives the same answer for that child.
 */
#include "host/process_names.h"

#include "host/posix/posix_host.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace kest {
namespace {

TEST(process_names, a_running_process_answers_its_command_name) {
    // The write end closes on the child's exec, so the parent's read ends
    // exactly when the child runs under its new name.
    int sync[2];
    ASSERT_EQ(::pipe2(sync, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(sync[1]);
    char byte;
    // Zero bytes means end of file. The parent's own write end must be closed before this, or the
    // read would never end.
    EXPECT_EQ(::read(sync[0], &byte, 1), 0);
    ::close(sync[0]);

    std::string name;
    EXPECT_EQ(read_process_name(pid, &name), 0);
    EXPECT_EQ(name, "sleep");
    posix_host h;
    std::string through_host;
    EXPECT_EQ(h.process_name(pid, &through_host), 0);
    EXPECT_EQ(through_host, "sleep");
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

TEST(process_names, no_process_answers_esrch_with_no_name) {
    for (const int pid : {static_cast<int>(kest::test::ended_process_id()), 0, -1, -12345}) {
        SCOPED_TRACE(pid);
        // The old text and the zero errno show that the failing call itself clears the name and
        // sets ESRCH.
        std::string name = "left over";
        errno = 0;
        EXPECT_EQ(read_process_name(pid, &name), -1);
        EXPECT_EQ(errno, ESRCH);
        EXPECT_EQ(name, "");
    }
}

}  // namespace
}  // namespace kest
