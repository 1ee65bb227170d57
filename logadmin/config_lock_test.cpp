// The configuration lock, on a simulated host of the test's own. Runs that
// race for the lock are tested as processes in tests/config_store_test.cpp.
#include "logadmin/config_lock.h"

#include "runtime/messages.h"
#include "tests/support/host_doubles.h"
#include "tests/support/process.h"
#include "tests/support/sim_host_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string lock_file = "/etc/kest/config.lock";

class config_lock_test : public kest::test::sim_host_fixture {
protected:
    void SetUp() override {
        sim_host_fixture::SetUp();
        install_sim_host();
        zr_i18n_setup("kestattach");
    }
    void TearDown() override {
        ks_config_ulock();
        sim_host_fixture::TearDown();
    }

    // A new host on the root whose call n (counted from now) fails; 0: none.
    void fail_at(std::uint64_t n) { install_sim_host(n); }
    // No lock held, no lock file and no private file, and no call failing.
    void start_afresh() {
        fail_at(0);
        ks_config_ulock();
        fs::remove(real(lock_file));
        fs::remove(real(private_file()));
    }
    std::string private_file() const {
        return lock_file + "." + std::to_string(::getpid());
    }
};

std::string record(std::int32_t pid, const std::string& cmd) {
    ks_lockrec r;
    std::memset(&r, 0, sizeof r);
    r.lk_pid = pid;
    std::memcpy(r.lk_cmd, cmd.data(), std::min(cmd.size(), sizeof r.lk_cmd));
    return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

std::string held_by(const std::string& cmd, long pid) {
    return "UX:zrfs kestattach: ERROR: File /etc/kest/config.lock locked by command " + cmd +
           " (pid " + std::to_string(pid) + ")\n";
}

TEST(config_lock_names, private_lock_files_are_named_by_a_process_id) {
    const std::vector<std::pair<std::string, std::int32_t>> table = {
        {"config.lock.123", 123},         {"config.lock.2147483647", INT32_MAX},
        {"config.lock.2147483648", 0},    {"config.lock.0", 0},
        {"config.lock.", 0},              {"config.lock", 0},
        {"config.lock.12a", 0},           {"config.lock.-1", 0},
        {"xconfig.lock.1", 0},            {"config.new", 0},
    };
    for (const auto& [name, pid] : table) EXPECT_EQ(ks_private_lock_owner(name), pid) << name;
}

TEST_F(config_lock_test, record_layout_is_native_and_24_bytes) {
    const std::string bytes = record(0x01020304, "kestdetach");
    ASSERT_EQ(bytes.size(), 24u);
    std::int32_t pid = 0;
    std::memcpy(&pid, bytes.data(), 4);
    EXPECT_EQ(pid, 0x01020304);
    EXPECT_EQ(bytes.substr(4), std::string("kestdetach") + std::string(10, '\0'));
}

TEST_F(config_lock_test, free_lock_is_taken_and_released) {
    const mode_t old_mask = ::umask(022);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ks_config_lock(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ::umask(old_mask);
    EXPECT_EQ(read_real(lock_file), record(::getpid(), "kestattach"));
    struct stat st {};
    ASSERT_EQ(::stat(real(lock_file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(st.st_nlink, 1u);  // the private name is gone
    EXPECT_FALSE(exists_real(private_file()));

    ks_config_ulock();
    EXPECT_FALSE(exists_real(lock_file));
    ks_config_ulock();  // a second release does nothing
}

TEST_F(config_lock_test, lock_of_a_gone_process_is_replaced_silently) {
    const std::vector<std::int32_t> stale_ids = {
        static_cast<std::int32_t>(kest::test::ended_process_id()), 0, -7};
    for (const std::int32_t pid : stale_ids) {
        SCOPED_TRACE("pid " + std::to_string(pid));
        write_real(lock_file, record(pid, "kestdetach"));
        testing::internal::CaptureStderr();
        EXPECT_EQ(ks_config_lock(), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(read_real(lock_file), record(::getpid(), "kestattach"));
        ks_config_ulock();
        EXPECT_FALSE(exists_real(lock_file));
    }
}

TEST_F(config_lock_test, live_holder_is_reported_and_left_alone) {
    // Process 1 is always there: the null signal reaches it, or is refused
    // for want of permission, and either way it counts as alive.
    struct live_case {
        const char* name;
        std::string bytes;
        std::string message;
    };
    const std::vector<live_case> cases = {
        {"named holder", record(1, "kestdetach"), held_by("kestdetach", 1)},
        {"name filling its field", record(1, std::string(20, 'k')),
         held_by(std::string(19, 'k'), 1)},
        {"longer file", record(1, "kestattach") + "trailing", held_by("kestattach", 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_real(lock_file, c.bytes);
        testing::internal::CaptureStderr();
        EXPECT_EQ(ks_config_lock(), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(read_real(lock_file), c.bytes);
        EXPECT_FALSE(exists_real(private_file()));
        // Not held, so releasing leaves the holder's file.
        ks_config_ulock();
        EXPECT_EQ(read_real(lock_file), c.bytes);
    }
}

TEST_F(config_lock_test, short_lock_file_is_damage) {
    for (const std::string& bytes : {std::string(), std::string(10, 'x')}) {
        SCOPED_TRACE(bytes.size());
        write_real(lock_file, bytes);
        testing::internal::CaptureStderr();
        EXPECT_EQ(ks_config_lock(), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(
                      "UX:zrfs kestattach: ERROR: Problem reading file /etc/kest/config.lock: ", 0),
                  0u);
        EXPECT_EQ(read_real(lock_file), bytes);
        EXPECT_FALSE(exists_real(private_file()));
    }
}

TEST_F(config_lock_test, release_leaves_a_lock_that_names_another_process) {
    ASSERT_EQ(ks_config_lock(), 0);
    write_real(lock_file, record(1, "kestdetach"));
    ks_config_ulock();
    EXPECT_EQ(read_real(lock_file), record(1, "kestdetach"));
}

// A private file of an earlier process with this id that is still a second
// name of its (stale) lock: the lock is replaced, never rewritten in place.
TEST_F(config_lock_test, leftover_private_name_of_a_stale_lock) {
    const pid_t gone = kest::test::ended_process_id();
    write_real(lock_file, record(gone, "kestdetach"));
    fs::create_hard_link(real(lock_file), real(private_file()));
    fs::create_hard_link(real(lock_file), real("/witness"));
    EXPECT_EQ(ks_config_lock(), 0);
    EXPECT_EQ(read_real(lock_file), record(::getpid(), "kestattach"));
    EXPECT_EQ(read_real("/witness"), record(gone, "kestdetach"));
    EXPECT_FALSE(exists_real(private_file()));
}

// What runs that stopped half-way leave beside the lock: taking the lock
// clears a config.new and the private files of ended processes, and leaves
// the backup, the private file of a live process and names that only look
// like private files.
TEST_F(config_lock_test, taking_the_lock_clears_what_ended_runs_left) {
    const pid_t gone = kest::test::ended_process_id();
    const std::string dead_private = lock_file + "." + std::to_string(gone);
    const std::string live_private = lock_file + ".1";
    write_real(lock_file, record(gone, "kestdetach"));
    fs::create_hard_link(real(lock_file), real(dead_private));
    write_real("/etc/kest/config.new", "half a file");
    write_real("/etc/kest/config.bak", "old contents\n");
    write_real(live_private, record(1, "kestdetach"));
    const std::vector<std::string> look_alike = {lock_file + ".", lock_file + ".12x",
                                                 lock_file + ".99999999999", "/etc/kest/other.1"};
    for (const std::string& name : look_alike) write_real(name, "x");

    testing::internal::CaptureStderr();
    ASSERT_EQ(ks_config_lock(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read_real(lock_file), record(::getpid(), "kestattach"));
    EXPECT_FALSE(exists_real(dead_private));
    EXPECT_FALSE(exists_real("/etc/kest/config.new"));
    EXPECT_EQ(read_real("/etc/kest/config.bak"), "old contents\n");
    EXPECT_EQ(read_real(live_private), record(1, "kestdetach"));
    for (const std::string& name : look_alike) EXPECT_TRUE(exists_real(name)) << name;
}

// A run that loses every round to runs that make and clear the lock between
// its link and its look never read a holder: it says that its link failed
// rather than name a holder it never saw, and leaves nothing behind.
TEST_F(config_lock_test, every_round_lost_names_the_link_that_failed) {
    kest::test::lost_lock_race_host racing(dir_, lock_file);
    kest::set_host(&racing);
    testing::internal::CaptureStderr();
    const int result = ks_config_lock();
    const std::string err = testing::internal::GetCapturedStderr();
    install_sim_host();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(racing.links, 5);
    EXPECT_EQ(err, "UX:zrfs kestattach: ERROR: Cannot link file " + private_file() + " to " +
                        lock_file + "\n");
    EXPECT_FALSE(exists_real(private_file()));
}

// The private name is removed once the lock is linked; when that removal
// fails, the release removes it, so that the run leaves nothing behind.
TEST_F(config_lock_test, private_name_whose_removal_failed_goes_at_release) {
    for (std::uint64_t n = 1;; ++n) {
        SCOPED_TRACE("call " + std::to_string(n));
        start_afresh();
        fail_at(n);
        testing::internal::CaptureStderr();
        const int result = ks_config_lock();
        testing::internal::GetCapturedStderr();
        ASSERT_GE(host_calls(), n) << "no failing call left the private name behind";
        if (result != 0 || !exists_real(private_file())) continue;
        fail_at(0);
        ks_config_ulock();
        EXPECT_FALSE(exists_real(private_file()));
        EXPECT_FALSE(exists_real(lock_file));
        break;
    }
}

// Each host call of taking a stale lock failing in turn: the run either
// holds the lock, whole and naming it, or fails with one message, the lock
// then being the stale one or none, and never its own.
TEST_F(config_lock_test, each_failing_call_while_replacing_a_stale_lock) {
    const pid_t gone = kest::test::ended_process_id();
    const std::string stale = record(gone, "kestdetach");
    int taken = 0;
    int refused = 0;
    for (std::uint64_t n = 1;; ++n) {
        SCOPED_TRACE("call " + std::to_string(n));
        start_afresh();
        write_real(lock_file, stale);
        fail_at(n);
        testing::internal::CaptureStderr();
        const int result = ks_config_lock();
        const std::string err = testing::internal::GetCapturedStderr();
        const bool reached = host_calls() >= n;
        if (result == 0) {
            ++taken;
            EXPECT_EQ(read_real(lock_file), record(::getpid(), "kestattach"));
        } else {
            ++refused;
            EXPECT_EQ(result, 1);
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_EQ(err.rfind("UX:zrfs kestattach: ERROR: ", 0), 0u) << err;
            EXPECT_TRUE(!exists_real(lock_file) || read_real(lock_file) == stale);
            EXPECT_FALSE(exists_real(private_file()));
        }
        if (!reached) break;
    }
    EXPECT_GT(taken, 1);
    EXPECT_GT(refused, 5);
}

}  // namespace
