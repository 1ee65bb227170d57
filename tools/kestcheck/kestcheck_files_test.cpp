// kestcheck's look at the names beside the configuration file and at the
// nodes the records name, in-process on a simulated host.
#include "tools/kestcheck/kestcheck_files.h"
#include "tools/kestcheck/kestcheck_names.h"

#include "logadmin/config_lock.h"
#include "tests/support/process.h"
#include "tests/support/sim_host_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace kestcheck {
namespace {

TEST(kestcheck_names, only_plain_absolute_paths_are_looked_up_in_listings) {
    const std::vector<std::pair<std::string, bool>> table = {
        {"/dev/zr/rdsk/dg1/vol01", true}, {"/a", true},
        {"/", false},                     {"", false},
        {"vol01", false},                 {"dev/kest/zrlog1", false},
        {"/dev//kest", false},            {"/dev/kest/", false},
        {"/dev/./kest", false},           {"/dev/../etc", false},
        {"/dev/.hidden", true},
    };
    for (const auto& [path, plain] : table) EXPECT_EQ(plain_path(path), plain) << path;
}

class kestcheck_look_test : public kest::test::sim_host_fixture {
protected:
    void write_lock(std::int32_t pid, const char* cmd) {
        ks_lockrec rec;
        // Zeroing the whole record also sets any padding and the rest of the command field, so
        // strncpy with one byte held back leaves a terminator even after a long name.
        std::memset(&rec, 0, sizeof rec);
        rec.lk_pid = pid;
        std::strncpy(rec.lk_cmd, cmd, sizeof rec.lk_cmd - 1);
        // The temporary stream closes at the end of the statement, so the record is in the file
        // before a test looks at it.
        std::ofstream(real(ks_lock_path), std::ios::binary)
            .write(reinterpret_cast<const char*>(&rec), sizeof rec);
    }
};

TEST_F(kestcheck_look_test, each_directory_is_listed_once_for_all_its_nodes) {
    ASSERT_EQ(kestsim({"volume", "--blank", "dg1", "vol01", "64"}).exit_code, 0);
    ASSERT_EQ(kestsim({"volume", "--blank", "dg1", "vol02", "64"}).exit_code, 0);
    install_sim_host();
    node_names names;
    EXPECT_NE(names.at("/dev/zr/rdsk/dg1/vol01").what, presence::absent);
    EXPECT_NE(names.at("/dev/zr/rdsk/dg1/vol02").what, presence::absent);
    EXPECT_EQ(names.at("/dev/zr/rdsk/dg1/vol03").what, presence::absent);
    EXPECT_EQ(names.at("/dev/zr/rdsk/dg9/vol01").what, presence::absent);
    // The three questions about dg1 share one listing and dg9, which does not exist, costs
    // another; a call for each node would give four.
    EXPECT_EQ(host_calls(), 2u) << "one listing of dg1 and one of dg9";
    // A path that is not plain is asked of stat, which resolves it.
    EXPECT_NE(names.at("/dev/zr/rdsk/dg9/../dg1/vol01").what, presence::absent);
    EXPECT_EQ(host_calls(), 3u);
}

TEST_F(kestcheck_look_test, a_directory_that_cannot_be_listed_leaves_its_nodes_unknown) {
    // The first host call, here the listing of dg1, is the one made to fail.
    install_sim_host(1);
    node_names names;
    const name_look first = names.at("/dev/zr/rdsk/dg1/vol01");
    EXPECT_EQ(first.what, presence::unknown);
    EXPECT_EQ(first.err, EIO);
    // This volume lies in the same directory; a failed listing must not make it absent, since
    // nothing was learned about it.
    EXPECT_EQ(names.at("/dev/zr/rdsk/dg1/vol02").what, presence::unknown);
}

TEST_F(kestcheck_look_test, lock_records_and_their_holders) {
    const pid_t gone = kest::test::ended_process_id();
    std::string own_name;
    // Read from the kernel, which cuts long names, instead of taken from the program's file name.
    // The running case expects this name although its record says kestattach.
    std::getline(std::ifstream("/proc/self/comm"), own_name);

    struct lock_case {
        const char* name;
        std::function<void()> make;
        lock_look::kind state;
        holder by;
        // Left empty, it also means that name_known must be false.
        std::string seen;  // the holder's name when it runs
        int bytes;         // what a short lock holds
    };
    const std::vector<lock_case> table = {
        {"no lock", [] {}, lock_look::kind::absent, holder::none, "", 0},
        {"a short lock", [&] { write_real(ks_lock_path, "abc"); }, lock_look::kind::short_record,
         holder::none, "", 3},
        {"an ended holder", [&] { write_lock(gone, "kestdetach"); }, lock_look::kind::record,
         holder::ended, "", 0},
        {"a running holder", [&] { write_lock(::getpid(), "kestattach"); },
         lock_look::kind::record, holder::running, own_name, 0},
        {"an id of no single process", [&] { write_lock(-1, "kestattach"); },
         lock_look::kind::record, holder::none, "", 0},
    };
    for (const lock_case& c : table) {
        SCOPED_TRACE(c.name);
        // Takes away the lock of the case before, so that make alone decides what stands there;
        // remove does not fail when nothing does.
        std::filesystem::remove(real(ks_lock_path));
        c.make();
        install_sim_host();
        files_look look;
        look_at_files(&look);
        EXPECT_EQ(look.lock.state, c.state);
        EXPECT_EQ(look.lock.by, c.by);
        EXPECT_EQ(look.lock.name, c.seen);
        EXPECT_EQ(look.lock.name_known, !c.seen.empty());
        EXPECT_EQ(look.lock.bytes, c.bytes);
    }
}

TEST_F(kestcheck_look_test, names_beside_the_file_and_private_lock_files_in_order) {
    const pid_t gone = kest::test::ended_process_id();
    // A directory under the file's name exists but is no regular file, so it must come out as
    // other and not as absent.
    ASSERT_TRUE(std::filesystem::create_directory(real("/etc/kest/config")));
    write_real("/etc/kest/config.bak", "#\n");
    // Both private files are empty: the owner is read from the name alone.
    write_real("/etc/kest/config.lock." + std::to_string(::getpid()), "");
    write_real("/etc/kest/config.lock." + std::to_string(gone), "");
    // No process id follows the prefix, so this name must not be among the two private locks
    // counted below.
    write_real("/etc/kest/config.lock.x", "");
    install_sim_host();
    files_look look;
    look_at_files(&look);
    EXPECT_EQ(look.config.what, presence::other);
    EXPECT_EQ(look.backup.what, presence::file);
    EXPECT_EQ(look.fresh.what, presence::absent);
    ASSERT_EQ(look.privates.size(), 2u);
    // Text order is not number order: 1000 sorts before 999, so which entry is the test's own
    // process depends on the two ids.
    const bool own_first =
        std::to_string(::getpid()) < std::to_string(gone);  // names are sorted as text
    const private_lock& own = look.privates[own_first ? 0 : 1];
    const private_lock& ended = look.privates[own_first ? 1 : 0];
    EXPECT_EQ(own.pid, ::getpid());
    EXPECT_EQ(own.by, holder::running);
    EXPECT_EQ(ended.pid, gone);
    EXPECT_EQ(ended.by, holder::ended);
    EXPECT_EQ(ended.path, "/etc/kest/config.lock." + std::to_string(gone));
}

}  // namespace
}  // namespace kestcheck
