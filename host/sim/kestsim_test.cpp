// kestsim and the start-up of simulated programs, run as processes.
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/sim/journal.h"
#include "host/sim/node_table.h"
#include "host/sim/sim_test_fixture.h"

namespace kest::sim {
namespace {

struct process_result {
    int status = -1;  // exit status, or -1 when it did not exit
    std::string out;
    std::string err;
};

std::string drain(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

// Runs kestsim with args and env (NAME=VALUE, added to the test's own fault-free
// environment); its output is collected through files in scratch.
process_result kestsim(const std::string& scratch, const std::vector<std::string>& args,
                       const std::vector<std::string>& env) {
    std::string program = std::string(KEST_SIM_BIN_DIR) + "/kestsim";
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_words = env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        if (entry.rfind("KEST_SIM", 0) != 0) env_words.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& w : env_words) envp.push_back(w.data());
    envp.push_back(nullptr);

    // Output goes to files, so that neither stream can block the child.
    std::string out_name = scratch + "/out-XXXXXX", err_name = scratch + "/err-XXXXXX";
    int out_fd = ::mkstemp(out_name.data());
    int err_fd = ::mkstemp(err_name.data());
    process_result r;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(126);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    ::lseek(out_fd, 0, SEEK_SET);
    ::lseek(err_fd, 0, SEEK_SET);
    r.out = drain(out_fd);
    r.err = drain(err_fd);
    ::close(out_fd);
    ::close(err_fd);
    ::unlink(out_name.c_str());
    ::unlink(err_name.c_str());
    return r;
}

class kestsim_test : public fresh_root_test {
protected:
    void SetUp() override {
        fresh_root_test::SetUp();
        struct stat st;
        ASSERT_EQ(::stat((std::string(KEST_SIM_BIN_DIR) + "/kestsim").c_str(), &st), 0)
            << "build sim_kestsim before these tests";
    }
    process_result run(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
        env.push_back("KEST_SIMROOT=" + dir_);
        return kestsim(temp_, args, env);
    }
    process_result run_on(const std::string& root, const std::vector<std::string>& args) {
        std::vector<std::string> env;
        if (!root.empty()) env.push_back("KEST_SIMROOT=" + root);
        return kestsim(temp_, args, env);
    }
};

TEST_F(kestsim_test, init_makes_a_host_and_refuses_to_make_one_twice) {
    std::string fresh = temp_ + "/new/host";  // made with its parents
    auto r = run_on(fresh, {"init"});
    ASSERT_EQ(r.status, 0) << r.err;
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
    node_record admin;
    EXPECT_TRUE(find_node(root, "/dev/kest/admin", &admin));
    // Each substitute tool that is built is linked; one that is not, is not.
    for (const auto& tool : tool_links) {
        std::string built = std::string(KEST_SIM_BIN_DIR) + "/" + std::string(tool.program);
        std::string link = fresh + std::string(tool.path);
        if (::access(built.c_str(), X_OK) == 0) {
            char target[4096] = {};
            ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0) << link;
            EXPECT_EQ(std::string(target), built);
        } else {
            EXPECT_NE(::lstat(link.c_str(), &st), 0) << link;
        }
    }

    r = run_on(fresh, {"init"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is a simulated host already"), std::string::npos) << r.err;

    std::string full = temp_ + "/full";
    ASSERT_EQ(::mkdir(full.c_str(), 0755), 0);
    ASSERT_EQ(::close(::open((full + "/something").c_str(), O_WRONLY | O_CREAT, 0644)), 0);
    r = run_on(full, {"init"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is not empty"), std::string::npos) << r.err;
    EXPECT_NE(::stat((full + "/.sim").c_str(), &st), 0);

    r = run_on("relative/host", {"init"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not an absolute path"), std::string::npos) << r.err;
}

TEST_F(kestsim_test, node_and_rm) {
    auto r = run({"node", "/dev/kest/zrlog7", "c", "240", "7"});
    ASSERT_EQ(r.status, 0) << r.err;
    node_record n;
    ASSERT_TRUE(find_node(root_, "/dev/kest/zrlog7", &n));
    EXPECT_EQ(n.type, 'c');
    EXPECT_EQ(n.rdev(), host::dev_make(240, 7));
    EXPECT_EQ(n.role, role_none);

    struct case_t {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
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
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (c.status == 2) {
            EXPECT_NE(r.err.find("usage: kestsim"), std::string::npos) << r.err;
        }
    }

    r = run({"rm", "/dev/kest/zrlog7"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(find_node(root_, "/dev/kest/zrlog7", &n));
    EXPECT_FALSE(exists_real("/dev/kest/zrlog7"));
}

TEST_F(kestsim_test, journal_prints_the_lines_appended) {
    auto r = run({"journal"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    ASSERT_TRUE(journal_append(root_, "ioctl /dev/kest/zrlog1 KS_CFG_QUERY -> EEXIST"));
    char arg0[] = "/usr/sbin/zredit", arg1[] = "-g", arg2[] = "dg1";
    char* argv[] = {arg0, arg1, arg2};
    ASSERT_TRUE(journal_run(root_, 3, argv));
    r = run({"journal"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ioctl /dev/kest/zrlog1 KS_CFG_QUERY -> EEXIST\nrun /usr/sbin/zredit -g dg1\n");
}

TEST_F(kestsim_test, usage_for_no_verb_or_an_unknown_one) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                  std::vector<std::string>{"frobnicate"}}) {
        auto r = run(args);
        EXPECT_EQ(r.status, 2);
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
    const case_t cases[] = {
        {"KEST_SIM_FAIL_AT=abc", "KEST_SIM_FAIL_AT=abc"},
        {"KEST_SIM_FAIL_AT=2:ENOTANERRNO", "ENOTANERRNO"},
        {"KEST_SIM_CRASH_AT=0", "KEST_SIM_CRASH_AT=0"},
        {"KEST_SIM_TRACE=", "KEST_SIM_TRACE"},
        {"KEST_SIM_TRACE=" + temp_ + "/no/dir/trace", "cannot create the trace file"},
    };
    for (const auto& c : cases) {
        auto r = run({"node", "/dev/kest/zrlog1", "c", "240", "1"}, {c.variable});
        EXPECT_EQ(r.status, 1) << c.variable;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.variable << ": " << r.err;
        node_record n;
        EXPECT_FALSE(find_node(root_, "/dev/kest/zrlog1", &n)) << c.variable << " ran the verb";
    }

    auto r = run_on(temp_, {"journal"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a simulated host"), std::string::npos) << r.err;
    r = run_on("", {"journal"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("KEST_SIMROOT is not set"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kest::sim
