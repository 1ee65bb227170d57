/*
 * Tests fault plans at three levels: parsing of plain values, a sweep that fails each call of a
 * sequence in turn, and traced runs, one of them killed in a forked child. Calls under test go
 * through sim_host with simulated paths, while set-up and checks use the real paths directly and
 * so do not disturb the count. Call numbers follow from the order of the host calls in each test,
 * so adding or moving one shifts the numbers after it.
 */
#include "host/sim/fault_plan.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/log_driver.h"
#include "host/sim/sim_host.h"
#include "tests/support/sim_host_fixture.h"

namespace kest::sim {
namespace {

TEST(parse_fault_plan, reads_well_formed_values) {
    fault_plan p;
    std::string error;
    ASSERT_TRUE(parse_fault_plan("12", nullptr, nullptr, &p, &error)) << error;
    EXPECT_EQ(p.fail_at, 12u);
    EXPECT_EQ(p.fail_errno, EIO);
    ASSERT_TRUE(parse_fault_plan("3:ENOSPC", "7", "/tmp/t", &p, &error)) << error;
    EXPECT_EQ(p.fail_at, 3u);
    EXPECT_EQ(p.fail_errno, ENOSPC);
    EXPECT_EQ(p.crash_at, 7u);
    EXPECT_EQ(p.trace_path, "/tmp/t");
    // The same plan is reused on purpose: values 3, 7 and /tmp/t from the parse before must all be
    // gone, not just left alone because the variables are unset.
    ASSERT_TRUE(parse_fault_plan(nullptr, nullptr, nullptr, &p, &error));
    EXPECT_EQ(p.fail_at, 0u);
    EXPECT_EQ(p.crash_at, 0u);
    EXPECT_TRUE(p.trace_path.empty());
}

TEST(parse_fault_plan, refuses_malformed_values) {
    struct case_t {
        const char* fail_at;
        const char* crash_at;
        const char* trace;
        const char* named;  // the variable the message must name
    };
    // Besides zero, empty text, signs, spaces and trailing characters, the errno part must be a
    // known name: "3:28" is refused although 28 is a number. The long row of nines does not fit 64
    // bits.
    const case_t cases[] = {
        {"0", nullptr, nullptr, "KEST_SIM_FAIL_AT"},
        {"", nullptr, nullptr, "KEST_SIM_FAIL_AT"},
        {"-3", nullptr, nullptr, "KEST_SIM_FAIL_AT"},
        {"3x", nullptr, nullptr, "KEST_SIM_FAIL_AT"},
        {"3:", nullptr, nullptr, "KEST_SIM_FAIL_AT"},
        {"3:ENOPE", nullptr, nullptr, "KEST_SIM_FAIL_AT"},
        {"3:28", nullptr, nullptr, "KEST_SIM_FAIL_AT"},
        {"99999999999999999999999", nullptr, nullptr, "KEST_SIM_FAIL_AT"},
        {nullptr, "0", nullptr, "KEST_SIM_CRASH_AT"},
        {nullptr, " 4", nullptr, "KEST_SIM_CRASH_AT"},
        {nullptr, nullptr, "", "KEST_SIM_TRACE"},
    };
    for (const auto& c : cases) {
        fault_plan p;
        std::string error;
        // Streaming a null const char* is undefined, so null values are shown as empty text.
        EXPECT_FALSE(parse_fault_plan(c.fail_at, c.crash_at, c.trace, &p, &error))
            << (c.fail_at ? c.fail_at : "") << "/" << (c.crash_at ? c.crash_at : "");
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
    }
}

// The newline that ends the text adds no empty last line, so a trace of two lines gives exactly
// two entries.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class fault_test : public test::sim_host_fixture {
protected:
    // A real path, because the plan's trace file is opened outside the simulated root.
    std::string trace_path() const { return temp_ + "/trace"; }
    std::string trace_text() const {
        std::ifstream in(trace_path());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// One counted call on a file of its own, and a look at whether it took effect.
struct effect_case {
    const char* name;
    // Gets the simulated directory and its real path; true when the call succeeded.
    std::function<bool(host&, const std::string& dir, const std::string& real_dir)> call;
    // Looks at the real directory without using the host, so checking an effect adds no counted
    // call.
    std::function<bool(const std::string& real_dir)> took_effect;
};

// lstat does not follow links, so a symbolic link counts as present even when its target is
// missing.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A missing file gives -1, which keeps it apart from an empty one.
off_t size_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Sweeps KEST_SIM_FAIL_AT over a sequence of calls: exactly call N fails, with
// the chosen errno, and leaves no trace of itself; the others all take effect.
TEST_F(fault_test, fail_at_fails_exactly_call_n_without_effect) {
    // Each entry makes one counted call, so the entry at index i is call i + 1. A second host call
    // inside an entry would break that match for all entries after it.
    const std::vector<effect_case> cases = {
        {"mkdir", [](host& h, const std::string& d, const std::string&) { return h.mkdir((d + "/made").c_str(), 0755) == 0; },
         [](const std::string& r) { return exists(r + "/made"); }},
        {"unlink", [](host& h, const std::string& d, const std::string&) { return h.unlink((d + "/doomed").c_str()) == 0; },
         [](const std::string& r) { return !exists(r + "/doomed"); }},
        {"rename",
         [](host& h, const std::string& d, const std::string&) { return h.rename((d + "/old").c_str(), (d + "/new").c_str()) == 0; },
         [](const std::string& r) { return exists(r + "/new") && !exists(r + "/old"); }},
        {"link",
         [](host& h, const std::string& d, const std::string&) { return h.link((d + "/old2").c_str(), (d + "/linked").c_str()) == 0; },
         [](const std::string& r) { return exists(r + "/linked"); }},
        {"open",
         [](host& h, const std::string& d, const std::string&) {
             // O_EXCL makes the open fail on an existing file, so success means that this call
             // created it.
             int fd = h.open((d + "/created").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
             if (fd >= 0) ::close(fd);  // the test's own bookkeeping, not a host call
             return fd >= 0;
         },
         [](const std::string& r) { return exists(r + "/created"); }},
        {"write",
         [](host& h, const std::string&, const std::string& r) {
             // Opened by the test itself, so that the write is the one counted call.
             int fd = ::open((r + "/written").c_str(), O_WRONLY);
             long n = h.write(fd, "abc", 3);
             ::close(fd);
             return n == 3;
         },
         [](const std::string& r) { return size_of(r + "/written") == 3; }},
    };

    for (std::size_t n = 1; n <= cases.size(); ++n) {
        SCOPED_TRACE("KEST_SIM_FAIL_AT=" + std::to_string(n) + ":ENOSPC");
        // Each round gets its own directory, since effects of earlier rounds stay behind: a second
        // mkdir of the same path would fail by itself.
        std::string dir = "/etc/kest/sweep" + std::to_string(n);
        std::string real_dir = real(dir);
        ASSERT_EQ(::mkdir(real_dir.c_str(), 0755), 0);
        // One file for each call that needs one: doomed for unlink, old for rename, old2 for link.
        // The file written starts empty, so that a size of 3 proves the write.
        for (const char* f : {"/doomed", "/old", "/old2"}) write_real(dir + f, "x");
        write_real(dir + "/written", "");

        fault_plan plan;
        plan.fail_at = n;
        plan.fail_errno = ENOSPC;
        // A new host starts its count again, which lets n select an entry of this round.
        sim_host h(root_, plan);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            // Cleared so that an errno seen afterwards comes from this call, and saved right after
            // it, before the checks can change it.
            errno = 0;
            bool ok = cases[i].call(h, dir, real_dir);
            int err = errno;
            // With n = 3, index 2 fails: rename returns ENOSPC, old is still there and new is not.
            // The entries around it must work as usual.
            if (i + 1 == n) {
                EXPECT_FALSE(ok) << cases[i].name;
                EXPECT_EQ(err, ENOSPC) << cases[i].name;
                EXPECT_FALSE(cases[i].took_effect(real_dir)) << cases[i].name;
            } else {
                EXPECT_TRUE(ok) << cases[i].name;
                EXPECT_TRUE(cases[i].took_effect(real_dir)) << cases[i].name;
            }
        }
        // The failed call is counted too, so the total is the same in every round.
        EXPECT_EQ(h.call_count(), cases.size());
    }
}

// What counts as a call: operations on host-opened files and streams, a child
// run; not writes to standard output or error, not getpid or the time.
TEST_F(fault_test, trace_lines_follow_the_pinned_format) {
    // The first line is 9 bytes with its newline, which is the result fgets is traced with below.
    write_real("/etc/kest/config", "line one\nline two\n");
    fault_plan plan;
    plan.trace_path = trace_path();
    plan.fail_at = 9;
    plan.fail_errno = EACCES;
    sim_host h(root_, plan);

    int fd = h.open("/etc/kest/config", O_RDWR | O_CREAT, 0644);           // 1
    ASSERT_GE(fd, 0);
    char buf[4];
    EXPECT_EQ(h.read(fd, buf, sizeof buf), 4);                              // 2
    // 6442450944 is 6 GiB, more than 32 bits can hold, so an offset cut short anywhere on the way
    // would show in the result or the trace.
    EXPECT_EQ(h.lseek(fd, 6442450944, SEEK_SET), 6442450944);               // 3
    EXPECT_EQ(h.ioctl(fd, KS_CFG_ATTACH, nullptr), -1);                    // 4
    EXPECT_EQ(h.close(fd), 0);                                              // 5
    // This and gettimeofday are not counted: the close before them is call 5 and the fopen after
    // them is call 6.
    h.getpid();
    std::int64_t sec = 0, usec = 0;
    h.gettimeofday(&sec, &usec);
    std::FILE* f = h.fopen("/etc/kest/config", "r");                        // 6
    ASSERT_NE(f, nullptr);
    // Taken while the stream is open, because the trace names a stream by its descriptor and
    // fclose gives that up.
    int stream_fd = ::fileno(f);
    char line[64];
    EXPECT_NE(h.fgets(line, sizeof line, f), nullptr);                      // 7
    EXPECT_EQ(h.fclose(f), 0);                                              // 8
    EXPECT_EQ(h.unlink("/etc/kest/config"), -1);                            // 9, injected
    child_spec child;
    child.path = "/usr/sbin/absent";
    child.argv = {"zrprint", "-g", "dg1"};
    child_result result;
    EXPECT_EQ(h.run(child, &result), -1);                                    // 10
    // 999 stands for a descriptor that is not open. The call fails by itself with EBADF and is
    // still counted and traced.
    EXPECT_EQ(h.flock(999, LOCK_EX | LOCK_NB), -1);                          // 11

    // Descriptor numbers depend on what the test process already has open, so the expected lines
    // are built from the actual ones.
    std::string f_s = std::to_string(fd), s_s = std::to_string(stream_fd);
    std::vector<std::string> expected = {
        "1\topen\t/etc/kest/config\tO_RDWR|O_CREAT\t" + f_s,
        "2\tread\t" + f_s + "\t4\t4",
        "3\tlseek\t" + f_s + "\t6442450944\t6442450944",
        "4\tioctl\t" + f_s + "\tKS_CFG_ATTACH\tENOTTY",
        "5\tclose\t" + f_s + "\t\t0",
        "6\tfopen\t/etc/kest/config\tr\t" + s_s,
        "7\tfgets\t" + s_s + "\t64\t9",
        "8\tfclose\t" + s_s + "\t\t0",
        "9\tunlink\t/etc/kest/config\t\tEACCES",
        "10\trun\t/usr/sbin/absent\tzrprint -g dg1\tENOENT",
        "11\tflock\t999\tLOCK_EX|LOCK_NB\tEBADF",
    };
    EXPECT_EQ(lines_of(trace_text()), expected);
    // The injected unlink returned EACCES without touching the file.
    EXPECT_TRUE(exists_real("/etc/kest/config"));
}

TEST_F(fault_test, crash_at_kills_the_process_before_the_call_takes_effect) {
    // The crash kills the whole process it happens in, so it runs in a child and the test reads
    // the outcome from the wait status.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        fault_plan plan;
        plan.crash_at = 2;
        plan.trace_path = trace_path();
        sim_host h(root_, plan);
        h.mkdir("/etc/kest/first", 0755);
        h.mkdir("/etc/kest/second", 0755);
        ::_exit(0);  // not reached when the crash works
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Tells death by a signal from the child's own _exit(0), which would mean that call 2
    // returned.
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_TRUE(exists_real("/etc/kest/first"));
    EXPECT_FALSE(exists_real("/etc/kest/second"));
    // The mode is traced in octal. The second line has SIGKILL in place of a result and must
    // already be in the file when the process dies.
    std::vector<std::string> expected = {
        "1\tmkdir\t/etc/kest/first\t0755\t0",
        "2\tmkdir\t/etc/kest/second\t0755\tSIGKILL",
    };
    EXPECT_EQ(lines_of(trace_text()), expected);
}

TEST_F(fault_test, a_trace_file_that_cannot_be_made_is_reported) {
    fault_plan plan;
    // Opening with O_CREAT makes the file but not its missing parent directories. The host is
    // still constructed, and the failure is only readable through trace_error().
    plan.trace_path = temp_ + "/no/such/dir/trace";
    sim_host h(root_, plan);
    EXPECT_NE(h.trace_error().find("KEST_SIM_TRACE"), std::string::npos) << h.trace_error();
}

}  // namespace
}  // namespace kest::sim
