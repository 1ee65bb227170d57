// The configuration store as processes on a simulated host: a run of cfgtool
// takes the lock, reads the file, marks a record, tags, rewrites and releases,
// as the command does. Crashes and failures are injected at every host call of
// such a run, and many runs race for the lock.
#include "tests/support/files.h"
#include "tests/support/fresh_host.h"
#include "tests/support/process.h"
#include "tests/support/sweep_trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kest::test::env_list;
using kest::test::sweep::like;
using kest::test::process_result;
using kest::test::read_file;
using kest::test::wait_process;
using kest::test::write_file;

const std::string old_text =
    "#\n# bindings\n#\n"
    "dg1\t/dev/kest/zrlog1\t/dev/zr/rdsk/dg1/vol01\tno\n"
    "None /dev/kest/zrlog2 /dev/rdsk/c0t0d0s4 yes\n"
    "dg3 /dev/kest/zrlog1 /dev/zr/rdsk/dg3/vol03 no\n";
const std::vector<std::string> old_list = {
    "dg1|/dev/kest/zrlog1|/dev/zr/rdsk/dg1/vol01|0",
    "|/dev/kest/zrlog2|/dev/rdsk/c0t0d0s4|1",
    "dg3|/dev/kest/zrlog1|/dev/zr/rdsk/dg3/vol03|0",
};
std::vector<std::string> new_list() {
    auto l = old_list;
    l[0].back() = '1';
    return l;
}
const std::vector<std::string> mark_args = {"--mark", "dg1", "/dev/kest/zrlog1",
                                            "/dev/zr/rdsk/dg1/vol01"};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string error_line(const std::string& text) {
    return "UX:zrfs kestattach: ERROR: " + text + "\n";
}

class config_store_test : public ::testing::Test {
protected:
    std::string real(const std::string& p) const { return root_.real(p); }

    // cfgtool started as kestattach.
    process_result cfgtool(const std::vector<std::string>& args, const env_list& env = {}) const {
        return root_.run(kest::test::test_bin("cfgtool"), args, env, "kestattach");
    }
    // The list as a fresh run reads it; the run must succeed without a word.
    std::vector<std::string> dump() const {
        const process_result r = cfgtool({"--dump"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return lines_of(r.out);
    }
    // Names in /etc/kest other than the configuration file.
    std::set<std::string> others() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(real("/etc/kest"))) {
            const std::string name = e.path().filename().string();
            if (name != "config") out.insert(name);
        }
        return out;
    }
    void reset(const std::string& text) const {
        for (const auto& e : fs::directory_iterator(real("/etc/kest"))) fs::remove(e.path());
        write_file(real("/etc/kest/config"), text);
    }
    // The trace of one undisturbed run from the old file: one line per counted call.
    std::vector<std::string> trace_of_run(const std::vector<std::string>& args) const {
        reset(old_text);
        const std::string trace = root_.path() + "/run.trace";
        const process_result r = cfgtool(args, {{"KEST_SIM_TRACE", trace}});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        auto out = lines_of(read_file(trace));
        fs::remove(trace);
        return out;
    }

    kest::test::fresh_host root_;
};

std::string operation_of(const std::string& trace_line) {
    std::istringstream in(trace_line);
    std::string number, op, target;
    std::getline(in, number, '\t');
    std::getline(in, op, '\t');
    std::getline(in, target, '\t');
    return op + " " + target;
}

// The number (from 1) of the first traced call that matches "OPERATION TARGET".
std::size_t call_number(const std::vector<std::string>& trace, std::string_view call) {
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (like(operation_of(trace[i]), call)) return i + 1;
    }
    ADD_FAILURE() << "a call is missing from the trace";
    return 0;
}

bool is_private_lock_name(const std::string& name) {
    return like(name, "config.lock.#");
}

// A run killed at each of its host calls in turn leaves the file with exactly
// its old or exactly its new contents (old up to the rename, new after it),
// and the next runs behave as documented: a stale lock is replaced silently, a
// backup left behind stops the write with 2662 until it is removed.
TEST_F(config_store_test, crash_at_every_call_of_a_run) {
    const auto trace = trace_of_run(mark_args);
    const std::string new_text = read_file(real("/etc/kest/config"));
    ASSERT_GT(trace.size(), 20u);
    // Call numbers (from 1) of the steps that change what is on disk.
    const auto call_of = [&](std::string_view call) { return call_number(trace, call); };
    const std::size_t lock_link = call_of("link /etc/kest/config.lock.#");
    const std::size_t lock_unlink = call_of("unlink /etc/kest/config.lock");
    const std::size_t backup_link = call_of("link /etc/kest/config");
    const std::size_t rename_call = call_of("rename /etc/kest/config.new");
    const std::size_t backup_unlink = call_of("unlink /etc/kest/config.bak");

    for (std::size_t n = 1; n <= trace.size(); ++n) {
        SCOPED_TRACE("crash at call " + std::to_string(n) + ": " + trace[n - 1]);
        reset(old_text);
        const process_result crashed =
            cfgtool(mark_args, {{"KEST_SIM_CRASH_AT", std::to_string(n)}});
        ASSERT_EQ(crashed.signal, SIGKILL);

        const std::string after = read_file(real("/etc/kest/config"));
        ASSERT_TRUE(fs::exists(real("/etc/kest/config")));
        EXPECT_EQ(after, n <= rename_call ? old_text : new_text);
        // A call killed before it takes effect: the lock stays from its link
        // to its removal, the backup likewise.
        const bool lock_left = fs::exists(real("/etc/kest/config.lock"));
        const bool backup_left = fs::exists(real("/etc/kest/config.bak"));
        EXPECT_EQ(lock_left, lock_link < n && n <= lock_unlink);
        EXPECT_EQ(backup_left, backup_link < n && n <= backup_unlink);

        // A fresh run reads exactly one of the two lists, replacing a lock
        // that the dead run left without a word.
        EXPECT_EQ(dump(), n <= rename_call ? old_list : new_list());

        process_result next = cfgtool(mark_args);
        if (backup_left) {
            EXPECT_EQ(next.exit_code, 1);
            EXPECT_EQ(next.err,
                      error_line("Cannot link file /etc/kest/config to /etc/kest/config.bak"));
            EXPECT_EQ(read_file(real("/etc/kest/config")), after);
            fs::remove(real("/etc/kest/config.bak"));
            next = cfgtool(mark_args);
        }
        EXPECT_EQ(next.exit_code, 0) << next.err;
        EXPECT_EQ(next.err, "");
        EXPECT_EQ(read_file(real("/etc/kest/config")), new_text);
        // Only a private lock name of the killed run may remain: it names a
        // process that is gone and is never taken for the lock.
        for (const auto& name : others()) EXPECT_TRUE(is_private_lock_name(name)) << name;
    }
}

// A run whose host calls fail one at a time either fails with one message,
// the old contents intact and nothing of its own left, or, where the failed
// call does not matter, succeeds with the new contents. Either way the next
// run works without a word.
TEST_F(config_store_test, failure_at_every_call_of_a_run) {
    const auto trace = trace_of_run(mark_args);
    const std::string new_text = read_file(real("/etc/kest/config"));
    const std::vector<std::string_view> refusals = {
        "Cannot open file /etc/kest/config",
        "Problem reading file /etc/kest/config: *",
        "Problem writing file /etc/kest/config",
        "Cannot link file /etc/kest/config to /etc/kest/config.bak",
        // Taking the lock: the private file and its link.
        "Cannot open file /etc/kest/config.lock.#",
        "Problem writing file /etc/kest/config.lock.#: *",
        "Cannot link file /etc/kest/config.lock.# to /etc/kest/config.lock",
    };
    // Releasing the lock: the run has done its work, the lock may stay behind.
    const std::vector<std::string_view> release_messages = {
        "Cannot open file /etc/kest/config.lock",
        "Problem reading file /etc/kest/config.lock: *",
    };
    const auto one_of = [](const std::string& err, const std::vector<std::string_view>& set) {
        const std::string head = "UX:zrfs kestattach: ERROR: ";
        if (err.rfind(head, 0) != 0 || err.back() != '\n') return false;
        const std::string text = err.substr(head.size(), err.size() - head.size() - 1);
        return std::any_of(set.begin(), set.end(),
                           [&](std::string_view pattern) { return like(text, pattern); });
    };

    // The calls whose failure does not matter: removing a leftover private
    // lock file or new file (before the lock is made, once it is held and
    // before the new file is written), looking for the private files of ended
    // runs, removing the private name once linked, closing the file read and
    // the directory synced, and everything in releasing the lock once the
    // work is done.
    const auto at = [&](std::string_view call) { return call_number(trace, call); };
    const std::size_t listing = at("readdir /etc/kest");
    std::set<std::size_t> harmless = {
        at("unlink /etc/kest/config.lock.#"),
        listing,
        listing + 1,
        at("fclose #"),
        at("open /etc/kest") + 2,
    };
    for (std::size_t n = 1; n <= trace.size(); ++n) {
        if (operation_of(trace[n - 1]) == "unlink /etc/kest/config.new") harmless.insert(n);
    }
    ASSERT_TRUE(like(operation_of(trace[listing]), "unlink /etc/kest/config.lock.#"));
    const std::size_t release = at("unlink /etc/kest/config.bak") + 1;
    ASSERT_EQ(operation_of(trace[release - 1]), "stat /etc/kest/config.lock");

    int failed = 0;
    for (std::size_t n = 1; n <= trace.size(); ++n) {
        SCOPED_TRACE("fail call " + std::to_string(n) + ": " + trace[n - 1]);
        reset(old_text);
        const process_result r = cfgtool(mark_args, {{"KEST_SIM_FAIL_AT", std::to_string(n)}});
        EXPECT_FALSE(fs::exists(real("/etc/kest/config.new")));
        EXPECT_FALSE(fs::exists(real("/etc/kest/config.bak")));
        const bool private_unlink = operation_of(trace[n - 1]).rfind(
                                        "unlink /etc/kest/config.lock.", 0) == 0;
        EXPECT_EQ(r.exit_code == 0, harmless.count(n) != 0 || n >= release);
        if (r.exit_code == 0) {
            EXPECT_EQ(read_file(real("/etc/kest/config")), new_text);
            EXPECT_TRUE(r.err.empty() || one_of(r.err, release_messages)) << r.err;
        } else {
            ++failed;
            ASSERT_EQ(r.exit_code, 1) << r.err;
            EXPECT_TRUE(one_of(r.err, refusals)) << r.err;
            EXPECT_EQ(read_file(real("/etc/kest/config")), old_text);
            EXPECT_FALSE(fs::exists(real("/etc/kest/config.lock")));
        }
        for (const auto& name : others()) {
            // A lock the release could not remove, or the private name whose
            // removal failed; both name a process that is gone now.
            EXPECT_TRUE(name == "config.lock" || (private_unlink && is_private_lock_name(name)))
                << name;
        }
        EXPECT_EQ(dump(), r.exit_code == 0 ? new_list() : old_list);
    }
    EXPECT_GE(failed, 15);
}

// Runs started at a chosen moment with their output in files, so that the
// test knows their process ids and can kill them.
struct started {
    pid_t pid = -1;
    std::string out, err;
};

started start(const kest::test::fresh_host& root, const std::vector<std::string>& args,
              const std::string& argv0, const std::string& out_file,
              const std::string& err_file) {
    started s;
    s.out = out_file;
    s.err = err_file;
    s.pid = root.start(kest::test::test_bin("cfgtool"), args, {}, argv0, out_file, err_file);
    return s;
}

long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct event {
    std::string kind;
    pid_t pid;
    long long t1, t2;
};

std::vector<event> events_of(const std::string& file) {
    std::vector<event> out;
    std::istringstream in(read_file(file));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        event e{};
        words >> e.kind >> e.pid >> e.t1;
        if (e.kind == "refused") words >> e.t2;
        out.push_back(e);
    }
    return out;
}

// Many runs take and release the lock at once, while holders are killed (and
// reaped) in the middle of holding it, so that the others find stale locks.
// No two ever hold it together, every stale lock is taken over, and every
// refusal is a 2667 naming a holder that was alive during the attempt.
TEST_F(config_store_test, racing_runs_never_share_the_lock) {
    constexpr int racers = 32;
    constexpr int kills = 5;
    const std::string times = root_.path() + "/times";
    const std::string stop = root_.path() + "/stop";
    const std::string logs = root_.path() + "/logs";
    fs::create_directories(logs);

    // A holder killed before the start: the racers meet its stale lock first.
    const auto kill_holder = [&](int k, std::map<pid_t, std::pair<long long, long long>>* dead) {
        const started h = start(root_, {"--lock-only", "--until-held", "--hold-ms", "60000",
                                        "--times", times},
                                "kestdetach", logs + "/h" + std::to_string(k) + ".out",
                                "/dev/null");
        const std::string entered = "enter " + std::to_string(h.pid) + " ";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (read_file(times).find(entered) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const long long killed_at = now_ns();
        ::kill(h.pid, SIGKILL);
        wait_process(h.pid);
        (*dead)[h.pid] = {killed_at, now_ns()};
    };

    std::map<pid_t, std::pair<long long, long long>> dead;  // killed at, reaped at
    kill_holder(0, &dead);
    ASSERT_TRUE(fs::exists(real("/etc/kest/config.lock")));

    const long long start_at = now_ns() + 300'000'000;
    std::vector<started> runs;
    for (int i = 0; i < racers; ++i) {
        runs.push_back(start(root_, {"--lock-only", "--loop", "20", "--until", stop,
                                     "--pause-ms", "1", "--hold-ms", i % 4 == 0 ? "1" : "0",
                                     "--times", times, "--start-at", std::to_string(start_at)},
                             "kestattach", logs + "/r" + std::to_string(i) + ".out",
                             logs + "/r" + std::to_string(i) + ".err"));
    }
    while (now_ns() < start_at) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int k = 1; k < kills; ++k) {
        kill_holder(k, &dead);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The racers go on until one of them has taken over the last stale lock.
    long long last_reaped = 0;
    for (const auto& [pid, when] : dead) last_reaped = std::max(last_reaped, when.second);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto taken_over = [&] {
        for (const auto& e : events_of(times)) {
            if (e.kind == "enter" && e.t1 > last_reaped) return true;
        }
        return false;
    };
    while (!taken_over() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    write_file(stop, "");
    std::map<pid_t, int> status;
    for (const auto& r : runs) status[r.pid] = wait_process(r.pid);

    const auto events = events_of(times);
    std::map<pid_t, long long> done;
    std::map<pid_t, std::size_t> entered;
    std::map<pid_t, std::vector<event>> refused;
    struct held {
        pid_t pid;
        long long from, to;
    };
    std::vector<held> holds;
    std::map<pid_t, long long> open_enter;
    for (const auto& e : events) {
        if (e.kind == "enter") {
            open_enter[e.pid] = e.t1;
            ++entered[e.pid];
        } else if (e.kind == "exit") {
            holds.push_back({e.pid, open_enter.at(e.pid), e.t1});
            open_enter.erase(e.pid);
        } else if (e.kind == "refused") {
            refused[e.pid].push_back(e);
        } else if (e.kind == "done") {
            done[e.pid] = e.t1;
        }
    }
    // The killed holders held from their entry until they were killed.
    for (const auto& [pid, from] : open_enter) {
        ASSERT_TRUE(dead.count(pid)) << "run " << pid << " entered and never left";
        holds.push_back({pid, from, dead.at(pid).first});
    }
    ASSERT_EQ(dead.size(), static_cast<std::size_t>(kills));
    std::sort(holds.begin(), holds.end(), [](const held& a, const held& b) { return a.from < b.from; });
    for (std::size_t i = 1; i < holds.size(); ++i) {
        EXPECT_GT(holds[i].from, holds[i - 1].to)
            << "runs " << holds[i - 1].pid << " and " << holds[i].pid << " held the lock together";
    }
    // Each killed holder's stale lock was taken over by a later holder.
    for (const auto& [pid, when] : dead) {
        const auto died = when.second;
        EXPECT_TRUE(std::any_of(holds.begin(), holds.end(),
                                [died](const held& h) { return h.from > died; }))
            << "nobody took the lock after " << pid << " died";
    }

    // The holder a refusal names: its command and process id, or false when
    // the line is anything but a 2667.
    const auto holder_named = [](const std::string& line, std::string* cmd, pid_t* pid) {
        const std::string head =
            "UX:zrfs kestattach: ERROR: File /etc/kest/config.lock locked by command ";
        for (const char* name : {"kestattach", "kestdetach"}) {
            if (like(line, head + name + " (pid #)")) {
                *cmd = name;
                *pid = std::stoi(line.substr(line.rfind('(') + 5));
                return true;
            }
        }
        return false;
    };
    std::size_t taken = 0;
    std::size_t refusals = 0;
    for (const auto& r : runs) {
        SCOPED_TRACE("run " + std::to_string(r.pid));
        const auto lines = lines_of(read_file(r.err));
        const auto& mine = refused[r.pid];
        ASSERT_EQ(lines.size(), mine.size());
        EXPECT_EQ(WIFEXITED(status[r.pid]) ? WEXITSTATUS(status[r.pid]) : -1, mine.empty() ? 0 : 1);
        refusals += mine.size();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string cmd;
            pid_t named = 0;
            ASSERT_TRUE(holder_named(lines[i], &cmd, &named)) << lines[i];
            EXPECT_NE(named, r.pid);
            const bool is_racer = done.count(named) != 0;
            const bool is_killed = dead.count(named) != 0;
            ASSERT_TRUE(is_racer || is_killed) << "named " << named << ", no run of this test";
            EXPECT_EQ(cmd, is_killed ? "kestdetach" : "kestattach");
            // Alive when the attempt began: a racer until it was done, a killed
            // holder until it was reaped.
            const long long end_of_life = is_killed ? dead.at(named).second : done.at(named);
            EXPECT_GE(end_of_life, mine[i].t1) << "named " << named << " was gone already";
        }
        taken += entered[r.pid];
        EXPECT_GE(entered[r.pid] + mine.size(), 20u);
    }
    EXPECT_GT(taken, 0u);
    EXPECT_GT(refusals, 0u);
    EXPECT_EQ(holds.size(), taken + kills);
    EXPECT_FALSE(fs::exists(real("/etc/kest/config.lock")));
}

// The editor that a test puts in place of the volume manager's: it records
// each argument vector, one bracketed argument after another.
void install_recording_editor(const kest::test::fresh_host& root) {
    const std::string editor = root.real("/usr/sbin/zredit");
    fs::remove(editor);
    write_file(editor,
               "#!/bin/sh\n"
               "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$KEST_SIMROOT/editor.log\"\n"
               "echo >> \"$KEST_SIMROOT/editor.log\"\n",
               0755);
}

TEST_F(config_store_test, tags_follow_attach_detach_and_cleaning) {
    install_recording_editor(root_);
    root_.kestsim({"node", "/dev/kest/zrlog5", "c", "240", "5"});
    root_.kestsim({"node", "/dev/kest/czrlog2", "c", "241", "2"});
    reset("dg1 /dev/kest/zrlog5 /dev/zr/rdsk/dg1/vol01 no\n"
          "dg2 /dev/kest/czrlog2 /dev/zr/rdsk/dg2/vol02 yes\n"
          "dg3 /dev/kest/zrlog7 /dev/zr/rdsk/dg3/vol03 no\n");
    const std::vector<std::string> record = {"dg1", "/dev/kest/zrlog5", "/dev/zr/rdsk/dg1/vol01"};

    auto args = std::vector<std::string>{"--clean", "--tag", "--mark"};
    args.insert(args.end(), record.begin(), record.end());
    process_result r = cfgtool(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    args[2] = "--unmark";
    r = cfgtool(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // A record whose log device node does not exist: no tool runs.
    r = cfgtool({"--tag", "--mark", "dg3", "/dev/kest/zrlog7", "/dev/zr/rdsk/dg3/vol03"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(lines_of(read_file(root_.real("/editor.log"))),
              (std::vector<std::string>{
                  "[-g][dg2][-f][set][putil1=][vol02]",
                  "[-g][dg1][-f][set][putil1=kest,5,yes][vol01]",
                  "[-g][dg1][-f][set][putil1=kest,5,no][vol01]",
              }));
    EXPECT_EQ(dump(), (std::vector<std::string>{"dg1|/dev/kest/zrlog5|/dev/zr/rdsk/dg1/vol01|0",
                                                "dg3|/dev/kest/zrlog7|/dev/zr/rdsk/dg3/vol03|1"}));

    // Without the editor, nothing runs at all and the rest works as before.
    fs::remove(root_.real("/usr/sbin/zredit"));
    fs::remove(root_.real("/editor.log"));
    args[2] = "--mark";
    r = cfgtool(args, {{"KEST_SIM_TRACE", root_.path() + "/no_editor.trace"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(root_.path() + "/no_editor.trace").find("\trun\t"), std::string::npos);
    EXPECT_EQ(dump()[0], "dg1|/dev/kest/zrlog5|/dev/zr/rdsk/dg1/vol01|1");
}

// With the volume manager's own substitute editor, the tags show in the
// host's status.
TEST_F(config_store_test, tags_show_in_the_volume_records) {
    ASSERT_TRUE(fs::exists(kest::test::sim_bin("zredit"))) << "the substitute zredit is built with the tests";
    root_.kestsim({"logdev", "zrlog5"});
    root_.kestsim({"volume", "dg1", "vol01"});
    reset("dg1 /dev/kest/zrlog5 /dev/zr/rdsk/dg1/vol01 no\n");
    const auto putil = [&] {
        const process_result s = root_.kestsim({"status"});
        for (const auto& line : lines_of(s.out)) {
            const std::size_t at = line.find(" putil1=");
            if (line.rfind("volume dg1 vol01 ", 0) == 0 && at != std::string::npos) {
                const std::string rest = line.substr(at + 8);
                return rest.substr(0, rest.find(' '));
            }
        }
        return std::string("(no record)");
    };
    const std::vector<std::string> record = {"dg1", "/dev/kest/zrlog5", "/dev/zr/rdsk/dg1/vol01"};
    auto args = std::vector<std::string>{"--tag", "--mark"};
    args.insert(args.end(), record.begin(), record.end());
    ASSERT_EQ(cfgtool(args).exit_code, 0);
    EXPECT_EQ(putil(), "kest,5,yes");
    args[1] = "--unmark";
    ASSERT_EQ(cfgtool(args).exit_code, 0);
    EXPECT_EQ(putil(), "kest,5,no");
    // Cleaning clears the tag of a record that is not a local log device's.
    root_.kestsim({"logdev", "czrlog5"});
    reset("dg1 /dev/kest/czrlog5 /dev/zr/rdsk/dg1/vol01 no\n");
    ASSERT_EQ(cfgtool({"--clean"}).exit_code, 0);
    EXPECT_EQ(putil(), "");
}

}  // namespace
