// kestsim's driver verbs (logdev, driver, fail, status), run as processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/sim/driver_test_support.h"
#include "host/sim/fail_rules.h"

extern char** environ;

namespace kest::sim {
namespace {

struct run_result {
    int status = -1;
    std::string out, err;
};

class driver_kestsim_test : public driver_test {
protected:
    // kestsim ARGS on this host, its output collected through files.
    run_result kestsim(const std::vector<std::string>& args) {
        std::vector<std::string> words = {std::string(KEST_SIM_BIN_DIR) + "/kestsim"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = {std::string(root_variable) + "=" + dir_};
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string(*e).rfind("KEST_SIM", 0) != 0) env.emplace_back(*e);
        }
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        const std::string out = temp_ + "/out", err = temp_ + "/err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        pid_t pid = -1;
        run_result r;
        const int spawned =
            ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0);
        if (spawned != 0) return r;
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = read_file(out);
        r.err = read_file(err);
        return r;
    }

    static std::string read_file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    void ok(const std::vector<std::string>& args) {
        const run_result r = kestsim(args);
        EXPECT_EQ(r.status, 0) << args.at(0) << ": " << r.err;
    }
};

TEST_F(driver_kestsim_test, logdev_makes_local_and_cluster_nodes) {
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
        const run_result r = kestsim({"logdev", "zrlog2", bad});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("is not a log device name"), std::string::npos) << r.err;
        node_record n;
        EXPECT_FALSE(find_node(root_, "/dev/kest/zrlog2", &n)) << bad;
    }
    EXPECT_EQ(kestsim({"logdev", "zrlog1"}).status, 1);  // already a node
}

TEST_F(driver_kestsim_test, presets_show_in_the_status_and_are_not_journaled) {
    const std::string vol01 = volume("vol01"), vol02 = volume("vol02");
    ok({"logdev", "zrlog1", "czrlog2", "czrlog3"});
    ok({"driver", "define", "/dev/kest/zrlog1", "dg1"});
    ok({"driver", "attach", "/dev/kest/zrlog1", vol01});
    ok({"driver", "attach", "/dev/kest/zrlog1", vol02});
    ok({"driver", "fs", "/dev/kest/zrlog1", "5", "/mnt/five"});
    ok({"driver", "fs", "/dev/kest/zrlog1", "0", "/mnt/zero"});
    ok({"driver", "cleaner", "/dev/kest/zrlog1", "3"});
    ok({"driver", "define", "/dev/kest/czrlog2"});
    ok({"driver", "recover-needed", "/dev/kest/czrlog2"});
    ok({"driver", "recover-needed", "/dev/kest/czrlog3"});  // needs no definition
    const run_result r = kestsim({"status"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The device lines come first; the volume manager's lines follow them.
    std::string devices;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("device ", 0) == 0) devices += line + "\n";
    }
    EXPECT_EQ(devices, "device /dev/kest/zrlog1 dg=dg1 vols=" + vol01 + "," + vol02 +
                           " fs=0:/mnt/zero,5:/mnt/five cleaner=3\n"
                           "device /dev/kest/czrlog2 dg= vols= fs= cleaner=0 master=0 recover=1\n");
    EXPECT_EQ(journal(), std::vector<std::string>{});
}

TEST_F(driver_kestsim_test, presets_refuse_what_the_driver_would_not_hold) {
    const std::string vol01 = volume("vol01");
    ok({"logdev", "zrlog1", "zrlog2"});
    ok({"driver", "define", "/dev/kest/zrlog2"});
    ok({"driver", "attach", "/dev/kest/zrlog2", vol01});
    struct refusal {
        std::vector<std::string> args;
        int status;
    };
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
    ok({"driver", "define", "/dev/kest/zrlog1"});
    // The device attached elsewhere is refused as well.
    EXPECT_EQ(kestsim({"driver", "attach", "/dev/kest/zrlog1", vol01}).status, 1);
    ASSERT_TRUE(save_driver_state(
        root_,
        [&] {
            driver_state st = state();
            st.devices.erase(st.devices.begin() + 1);  // zrlog1 undefined again
            return st;
        }(),
        nullptr));
    for (const auto& c : cases) {
        const run_result r = kestsim(c.args);
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_EQ(r.status, c.status) << shown << r.err;
        EXPECT_FALSE(r.err.empty()) << shown;
    }
    const driver_state st = state();
    ASSERT_EQ(st.devices.size(), 1u);
    EXPECT_EQ(st.devices[0].node, "/dev/kest/zrlog2");
}

TEST_F(driver_kestsim_test, fail_rules_are_added_listed_and_cleared) {
    ok({"fail", "KS_CFG_ATTACH", "/dev/kest/zrlog1", "ENOSPC", "2"});
    ok({"fail", "KS_CLUSTER_MASTER", "=1"});
    ok({"fail", "DKIOCINFO", "EIO"});
    run_result r = kestsim({"fail", "--list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "KS_CFG_ATTACH /dev/kest/zrlog1 ENOSPC 2\nKS_CLUSTER_MASTER =1\nDKIOCINFO EIO\n");
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"fail", "KS_BOGUS", "EIO"},
                                               {"fail", "KS_CFG_ATTACH", "EBOGUS"},
                                               {"fail", "KS_CFG_ATTACH", "EIO", "0"},
                                               {"fail", "--list", "x"}}) {
        EXPECT_EQ(kestsim(bad).status, 2) << bad[1];
    }
    ok({"fail", "--clear"});
    r = kestsim({"fail", "--list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace kest::sim
