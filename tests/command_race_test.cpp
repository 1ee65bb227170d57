// Races of kestattach and kestdetach on one simulated host. Sixteen owners,
// each with one volume of its own on four shared log devices, attach and
// detach that volume in turn while kestattach -a and kestdetach -a run beside
// them. Every run must end in one of the ways such company allows. Afterwards
// the configuration file holds every binding once and agrees with the driver,
// and what each owner's runs saw of its volume fits some order of all the
// runs: an update lost to two writers inside the lock at once would not.
#include "tests/support/command_host.h"
#include "tests/support/race_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using namespace kest::test::command;
using kest::test::read_file;
namespace race = kest::test::race;

long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---------------------------------------------------------------------------
// The history check itself, on histories made by hand: it must condemn what no
// order of the runs explains, and accept what some order does.

race::fact seen(long long from, long long to, bool attached) {
    return {{from, to}, attached, false};
}
race::fact made(long long from, long long to, bool attached) {
    return {{from, to}, attached, true};
}
race::bulk_change all_volumes(long long from, long long to, bool attached) {
    return {{from, to}, attached};
}

TEST(race_history, condemns_only_what_no_order_of_the_runs_explains) {
    const race::fact start = made(0, 0, false);
    struct history_case {
        const char* name;
        std::vector<race::fact> facts;
        std::vector<race::bulk_change> bulk;
        bool explained;
        std::size_t exact, open;
    } cases[] = {
        // The owner's attach was lost: its next detach finds the record not
        // attached (2771) with no kestdetach -a anywhere near.
        {"lost attach, seen by a detach",
         {start, made(10, 20, true), seen(30, 40, true), seen(30, 40, false)},
         {},
         false, 1, 0},
        {"the same with a detach-all beside the detach",
         {start, made(10, 20, true), seen(30, 40, true), seen(30, 40, false)},
         {all_volumes(35, 60, false)},
         true, 0, 2},
        // A detach-all that ended before the attach began cannot explain it.
        {"a detach-all long before",
         {start, made(10, 20, true), seen(30, 40, true), seen(30, 40, false)},
         {all_volumes(1, 5, false)},
         false, 1, 0},
        // The driver lost the attach (3628 after a successful attach).
        {"lost attach, seen by the driver",
         {start, made(10, 20, true), seen(30, 40, false)},
         {},
         false, 0, 0},
        {"a detach-all only after the sight",
         {start, made(10, 20, true), seen(30, 40, false)},
         {all_volumes(45, 50, false)},
         false, 0, 0},
        // A detach-all certainly between the two facts decides the state.
        {"a detach-all certainly between",
         {start, made(10, 20, true), seen(30, 40, true)},
         {all_volumes(22, 28, false)},
         false, 0, 0},
        {"a detach-all certainly between, an attach-all overlapping it",
         {start, made(10, 20, true), seen(30, 40, true)},
         {all_volumes(22, 28, false), all_volumes(25, 35, true)},
         true, 0, 1},
        // Of two bulk changes certainly between and ordered, the later wins.
        {"ordered bulk changes, the later seen",
         {start, made(10, 20, false), seen(40, 50, true)},
         {all_volumes(22, 24, false), all_volumes(25, 27, true)},
         true, 1, 0},
        {"ordered bulk changes, the earlier seen",
         {start, made(10, 20, false), seen(40, 50, false)},
         {all_volumes(22, 24, false), all_volumes(25, 27, true)},
         false, 0, 0},
        // An attach-all inside the owner's own attach run: 2769.
        {"an attach-all inside the run that saw it",
         {start, seen(10, 20, false), seen(10, 20, true)},
         {all_volumes(15, 30, true)},
         true, 0, 2},
        {"no attach-all inside the run that saw one",
         {start, seen(10, 20, false), seen(10, 20, true)},
         {all_volumes(25, 30, true)},
         false, 1, 0},
        // The final file after everything ended.
        {"final state as the owner left it",
         {start, made(10, 20, true), seen(100, 100, true)},
         {},
         true, 1, 0},
        {"final state changed by nobody",
         {start, made(10, 20, true), seen(100, 100, false)},
         {},
         false, 0, 0},
        {"final state of a later detach-all",
         {start, made(10, 20, true), seen(100, 100, false)},
         {all_volumes(50, 60, false)},
         true, 1, 0},
        {"final state after overlapping bulk changes",
         {start, made(10, 20, true), seen(100, 100, true)},
         {all_volumes(50, 60, false), all_volumes(55, 65, true)},
         true, 0, 1},
        // An own change needs no explanation.
        {"own changes only",
         {start, made(10, 20, true), made(30, 40, false), made(50, 60, true)},
         {},
         true, 0, 0},
    };
    for (const history_case& c : cases) {
        const race::verdict v = race::check_volume(c.facts, c.bulk);
        EXPECT_EQ(v.contradiction.empty(), c.explained) << c.name << ": " << v.contradiction;
        EXPECT_EQ(v.exact, c.exact) << c.name;
        EXPECT_EQ(v.open, c.open) << c.name;
    }
}

// ---------------------------------------------------------------------------
// The race.

constexpr int log_devices = 4;
constexpr int volumes_per_device = 4;
constexpr int owners = log_devices * volumes_per_device;
// Rounds of each owner, the same in every build: an attach of its volume, then
// a detach, each a step that is tried again while it is refused the lock.
constexpr int rounds = 4;
constexpr int steps_per_owner = 2 * rounds;
// An all-volume loop makes its next run once the owners have made this many
// more steps since its last run that got the lock.
constexpr int owner_steps_per_bulk_run = 24;
// An owner's step that is refused the lock this many times is given up.
constexpr int tries_per_step = 100;
// Past the owners' last run, an all-volume loop that has not yet got the lock
// once goes on for at most this many runs.
constexpr int late_runs = 200;

struct binding {
    std::string dg;
    std::string device;  // the log device's name, zrlogN
    std::string volume;  // the volume's name
    std::string path;    // the raw path, as records and messages give it
    unsigned minor = 0;
};

binding binding_of(int owner) {
    const int d = owner / volumes_per_device + 1;
    char name[16];
    std::snprintf(name, sizeof name, "vol%02d", owner + 1);
    binding b;
    b.dg = "dg" + std::to_string(d);
    b.device = "zrlog" + std::to_string(d);
    b.volume = name;
    b.path = raw(b.dg, b.volume);
    b.minor = static_cast<unsigned>(d);
    return b;
}

std::string device_path(const binding& b) { return "/dev/kest/" + b.device; }

enum class kind { attach, detach, attach_all, detach_all };

// The drivers: owners 0 to 15, then the loop of kestattach -a and that of
// kestdetach -a.
constexpr int attach_all_driver = owners;
constexpr int detach_all_driver = owners + 1;
constexpr int drivers = owners + 2;

struct run_record {
    int driver = 0;
    kind what = kind::attach;
    strings args;
    pid_t pid = 0;
    race::span when;
    int exit_code = -1;  // -1 when ended by a signal
    std::string out, err;
};

const std::string& command_of(kind what) {
    return what == kind::attach || what == kind::attach_all ? att : det;
}

// The owners name their volume in the three ways the command resolves
// differently: by disk group, by disk group and log device (kestprint is
// asked about the device before the lock), and by raw path (the volume
// manager is asked).
strings owner_args(int owner) {
    const binding b = binding_of(owner);
    switch (owner % 3) {
        case 0:
            return {"-g", b.dg, b.volume};
        case 1:
            return {"-g", b.dg, b.device, b.volume};
        default:
            return {b.path};
    }
}

std::string shown(const run_record& r) {
    std::string s = command_of(r.what);
    for (const auto& a : r.args) s += " " + a;
    s += " (pid " + std::to_string(r.pid) + ", exit " + std::to_string(r.exit_code) + ")";
    return s;
}

// How a run ended, judged from its status and standard error alone.
enum class ending {
    done,                  // status 0
    busy,                  // 2667: another run held the lock
    found_attached,        // 2769
    driver_not_attached,   // 3628
    found_not_attached,    // 2771
    unexpected,
};

struct judged {
    ending how = ending::unexpected;
    std::string holder_command;  // busy: whom the message names
    pid_t holder_pid = 0;
};

// The holder that a 2667 line names, or false when err is not exactly one.
bool busy_message(const std::string& err, const std::string& name, std::string* holder,
                  pid_t* pid) {
    const std::string head = error(name, "File /etc/kest/config.lock locked by command ");
    const std::string head_text = head.substr(0, head.size() - 1);  // without the newline
    if (err.rfind(head_text, 0) != 0) return false;
    for (const std::string& cmd : {att, det}) {
        const std::string lead = head_text + cmd + " (pid ";
        if (err.rfind(lead, 0) != 0) continue;
        const std::string rest = err.substr(lead.size());
        std::size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        if (digits == 0 || digits > 9 || rest.substr(digits) != ")\n") return false;
        *holder = cmd;
        *pid = static_cast<pid_t>(std::stol(rest.substr(0, digits)));
        return true;
    }
    return false;
}

judged judge(const run_record& r) {
    judged j;
    if (!r.out.empty()) return j;  // the command writes nothing on standard output
    const std::string& name = command_of(r.what);
    if (r.exit_code == 1 && busy_message(r.err, name, &j.holder_command, &j.holder_pid)) {
        j.how = ending::busy;
        return j;
    }
    if (r.what == kind::attach || r.what == kind::detach) {
        const binding b = binding_of(r.driver);
        if (r.exit_code == 0 && r.err.empty()) {
            // An attach ends so, without a change, also when the driver has
            // the volume already before the lock: a kestattach -a attached it
            // under the owner.
            j.how = ending::done;
        } else if (r.exit_code == 1 && r.what == kind::attach &&
                   r.err == error(att, "Kestrel volume " + b.path +
                                           " is already attached to Kestrel device " + b.device)) {
            // The driver had not the volume when asked before the lock, the
            // record said attached under it: a kestattach -a came between.
            j.how = ending::found_attached;
        } else if (r.exit_code == 1 && r.what == kind::detach &&
                   r.err == error(det, "Kestrel Volume " + b.path +
                                           " is not attached to any Kestrel device.")) {
            // The driver has not the volume: a kestdetach -a took it from
            // under the owner (or the owner's attach step before was given up
            // to refusals).
            j.how = ending::driver_not_attached;
        } else if (r.exit_code == 1 && r.what == kind::detach &&
                   r.err == error(det, "Kestrel volume " + b.path + " is not currently attached")) {
            // The driver had the volume when asked before the lock, the record
            // said not attached under it: a kestdetach -a came between.
            j.how = ending::found_not_attached;
        }
        return j;
    }
    if (r.exit_code != 0) return j;
    if (r.what == kind::detach_all) {
        if (r.err.empty()) j.how = ending::done;
        return j;
    }
    // kestattach -a names each volume that the driver already had (the
    // owners' and an earlier kestattach -a's), in the order of the file.
    std::size_t at = 0;
    for (int owner = 0; owner < owners && at < r.err.size(); ++owner) {
        const binding b = binding_of(owner);
        const std::string line = error(att, "Kestrel volume " + b.path +
                                                " already attached to log device " +
                                                device_path(b));
        if (r.err.compare(at, line.size(), line) == 0) at += line.size();
    }
    if (at == r.err.size()) j.how = ending::done;
    return j;
}

// What an owner's run tells of its volume's state, in terms of the driver
// (which the record agrees with whenever no run holds the lock).
void add_facts(const run_record& r, ending how, std::vector<race::fact>* facts) {
    const auto add = [&](bool attached, bool own) { facts->push_back({r.when, attached, own}); };
    switch (how) {
        case ending::done:
            if (r.what == kind::attach) {
                // Attached by this run, or already so: either way attached,
                // and what it found first cannot be told.
                add(true, true);
            } else {
                add(true, false);
                add(false, true);
            }
            break;
        case ending::found_attached:
            add(false, false);
            add(true, false);
            break;
        case ending::driver_not_attached:
            add(false, false);
            break;
        case ending::found_not_attached:
            add(true, false);
            add(false, false);
            break;
        case ending::busy:
        case ending::unexpected:
            break;
    }
}

// The whole race, from the first run started to the last one reaped.
struct race_log {
    std::vector<run_record> runs;
    long long begin = 0;
    long long end = 0;
};

// Runs the race on h, the runs' outputs going to files under logs.
//
// One driver loop per process of the race, each running its programs one
// after another. A run refused the lock is tried again once the run it names
// has ended (at once when that one has already): the loops press on the lock
// together without spinning on it, and an owner's step ends in something
// other than a refusal unless it is refused time after time. The all-volume
// loops are paced by the owners' progress instead of running flat out, so
// that the owners' own changes are not drowned.
void run_race(const host& h, const std::string& logs, race_log* out) {
    std::vector<run_record>& history = out->runs;
    std::map<pid_t, std::size_t> running;
    std::map<pid_t, std::vector<int>> waiting_for;  // a holder's pid: the loops it keeps off
    int steps_of[drivers] = {};  // an owner's steps done, attach and detach in turn
    int tries_of[drivers] = {};  // runs of the step in hand
    int successes_of[drivers] = {};
    int late_runs_of[drivers] = {};
    int due_at[drivers] = {};    // an all-volume loop: the owners' steps it waits for
    std::vector<int> paced;      // all-volume loops waiting for the owners
    int owner_steps = 0;
    int owners_left = owners;

    const auto start = [&](int driver) {
        run_record r;
        r.driver = driver;
        if (driver == attach_all_driver) {
            r.what = kind::attach_all;
            r.args = {"-a"};
        } else if (driver == detach_all_driver) {
            r.what = kind::detach_all;
            r.args = {"-a"};
        } else {
            r.what = steps_of[driver] % 2 == 0 ? kind::attach : kind::detach;
            r.args = owner_args(driver);
        }
        ++tries_of[driver];
        if (owners_left == 0) ++late_runs_of[driver];
        const std::string base = logs + "/d" + std::to_string(driver);
        r.when.from = now_ns();
        r.pid = h.root().start(command_of(r.what), r.args, {}, "", base + ".out", base + ".err");
        running[r.pid] = history.size();
        history.push_back(r);
    };
    // After all owners are done, an all-volume loop goes on only until it
    // has got the lock once, so that both kinds of bulk change are in every
    // history.
    const auto bulk_goes_on = [&](int driver) {
        return owners_left > 0 || (successes_of[driver] == 0 && late_runs_of[driver] < late_runs);
    };
    // What a loop does after its run: again (now, or once the holder it
    // names has ended), later (an all-volume loop), or nothing more.
    const auto next = [&](int driver, bool refused, pid_t holder) {
        bool again = false;
        if (driver < owners) {
            if (!refused || tries_of[driver] >= tries_per_step) {
                ++steps_of[driver];
                ++owner_steps;
                tries_of[driver] = 0;
                if (steps_of[driver] == steps_per_owner) --owners_left;
            }
            again = steps_of[driver] < steps_per_owner;
        } else if (!refused && owners_left > 0) {
            due_at[driver] = owner_steps + owner_steps_per_bulk_run;
            paced.push_back(driver);
        } else {
            again = bulk_goes_on(driver);
        }
        if (!again) return;
        if (refused && running.count(holder) != 0)
            waiting_for[holder].push_back(driver);
        else
            start(driver);
    };

    out->begin = now_ns();
    for (int d = 0; d < drivers; ++d) start(d);
    while (!running.empty()) {
        const auto [pid, status] = kest::test::wait_any_process();
        ASSERT_GT(pid, 0) << "children of the race went missing";
        const auto it = running.find(pid);
        ASSERT_NE(it, running.end()) << "a child that is no run of the race: " << pid;
        run_record& r = history[it->second];
        running.erase(it);
        r.when.to = now_ns();
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        const std::string base = logs + "/d" + std::to_string(r.driver);
        r.out = read_file(base + ".out");
        r.err = read_file(base + ".err");
        if (r.exit_code == 0) ++successes_of[r.driver];
        std::string holder_command;
        pid_t holder = 0;
        const bool refused = r.exit_code == 1 &&
                             busy_message(r.err, command_of(r.what), &holder_command, &holder);
        next(r.driver, refused, holder);  // r is not to be used after this

        const auto kept_off = waiting_for.find(pid);
        if (kept_off != waiting_for.end()) {
            const std::vector<int> loops = kept_off->second;
            waiting_for.erase(kept_off);
            for (const int d : loops) start(d);
        }
        for (auto p = paced.begin(); p != paced.end();) {
            const int d = *p;
            if (owners_left > 0 && owner_steps < due_at[d]) {
                ++p;
                continue;
            }
            p = paced.erase(p);
            if (bulk_goes_on(d)) start(d);
        }
    }
    out->end = now_ns();
    ASSERT_GT(successes_of[attach_all_driver], 0) << "kestattach -a never got the lock";
    ASSERT_GT(successes_of[detach_all_driver], 0) << "kestdetach -a never got the lock";
}

std::string span_shown(const race::span& s, long long origin) {
    return "[" + std::to_string(s.from - origin) + ", " + std::to_string(s.to - origin) + "] ns";
}

std::set<std::string> split_commas(const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        if (!item.empty()) out.insert(item);
    }
    return out;
}

// The putil1 tag of every volume record, by "dg/vol".
std::map<std::string, std::string> tags_of(const host& h) {
    std::map<std::string, std::string> tags;
    for (const auto& line : lines_of(h.status())) {
        std::istringstream words(line);
        std::string head, dg, vol;
        if (!(words >> head >> dg >> vol) || head != "volume") continue;
        for (std::string w; words >> w;) {
            if (w.rfind("putil1=", 0) == 0) tags[dg + "/" + vol] = w.substr(7);
        }
    }
    return tags;
}

TEST(command_race, owners_and_all_volume_runs_leave_file_and_driver_in_step) {
    host h;
    std::vector<binding> bindings;
    strings initial;
    for (int d = 1; d <= log_devices; ++d) h.logdev("zrlog" + std::to_string(d));
    for (int owner = 0; owner < owners; ++owner) {
        bindings.push_back(binding_of(owner));
        const binding& b = bindings.back();
        h.volume(b.dg, b.volume);
        initial.push_back(config_line(b.dg, device_path(b), b.path, false));
    }
    h.config(initial);
    const std::string logs = h.root().real("/race");
    std::filesystem::create_directories(logs);

    race_log race_run;
    ASSERT_NO_FATAL_FAILURE(run_race(h, logs, &race_run));
    const std::vector<run_record>& history = race_run.runs;

    // Every run ended in one of the allowed ways; a refusal names a run of
    // this race that was alive while the refused run was.
    std::vector<judged> verdicts;
    std::vector<race::bulk_change> bulk;
    for (const run_record& r : history) {
        const judged j = judge(r);
        verdicts.push_back(j);
        EXPECT_TRUE(j.how != ending::unexpected)
            << "an ending no company explains: " << shown(r) << "\nstderr:\n"
            << r.err << "stdout:\n" << r.out;
        if (j.how == ending::busy) {
            const bool named_a_holder =
                std::any_of(history.begin(), history.end(), [&](const run_record& holder) {
                    return holder.pid == j.holder_pid && &holder != &r &&
                           command_of(holder.what) == j.holder_command &&
                           holder.when.from <= r.when.to && r.when.from <= holder.when.to;
                });
            EXPECT_TRUE(named_a_holder) << shown(r) << " named no live run: " << r.err;
        }
        if (j.how == ending::done && (r.what == kind::attach_all || r.what == kind::detach_all))
            bulk.push_back({r.when, r.what == kind::attach_all});
    }

    // The file parses, and holds every binding once, in its place; nothing
    // of the runs' own is left beside it.
    const strings records = h.records();
    ASSERT_EQ(records.size(), bindings.size()) << h.config_text();
    std::vector<bool> attached(bindings.size());
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        const binding& b = bindings[i];
        attached[i] = records[i] == config_line(b.dg, device_path(b), b.path, true);
        EXPECT_TRUE(attached[i] || records[i] == config_line(b.dg, device_path(b), b.path, false))
            << "record " << i << ": " << records[i];
    }
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(h.root().real("/etc/kest")))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"config"}) << "a lock, backup or new file was left";

    // No update was lost. Each owner's runs give facts about its volume's
    // state at unknown instants of their spans (add_facts), the file as it
    // is now the last one; between two facts only the all-volume runs that
    // got the lock can have changed that state. An attach or detach lost to
    // a writer that read the file before it and wrote after it (or such a
    // writer's loss of an all-volume run's change) shows as a later fact
    // that no order of the runs explains: a detach refused with 2771 or 3628
    // or an attach refused with 2769 with no all-volume run to account for
    // it, a detach that succeeds where the state must be not attached, a
    // final record that is not what the owner's last change or a later
    // all-volume run left.
    //
    // What the check cannot know: a window between two facts that a
    // successful all-volume run overlaps admits both states (an "open"
    // window, counted below), so a loss inside it passes; and what an
    // owner's successful attach found first (the volume not attached, or
    // attached already by an all-volume run) is no fact. A loss that leaves
    // the file and the driver apart is caught below in any case.
    std::size_t exact = 0;
    std::size_t open = 0;
    std::string bulk_shown;
    for (const auto& c : bulk) {
        bulk_shown += std::string("  ") + (c.attached ? "kestattach -a " : "kestdetach -a ") +
                      span_shown(c.when, race_run.begin) + "\n";
    }
    for (int owner = 0; owner < owners; ++owner) {
        std::vector<race::fact> facts = {{{race_run.begin, race_run.begin}, false, true}};
        std::string runs_shown;
        for (std::size_t i = 0; i < history.size(); ++i) {
            if (history[i].driver != owner) continue;
            add_facts(history[i], verdicts[i].how, &facts);
            runs_shown += "  " + shown(history[i]) + " " +
                          span_shown(history[i].when, race_run.begin) + ": " +
                          (history[i].err.empty() ? "\n" : history[i].err);
        }
        facts.push_back({{race_run.end, race_run.end}, attached[owner], false});
        const race::verdict v = race::check_volume(facts, bulk);
        exact += v.exact;
        open += v.open;
        EXPECT_EQ(v.contradiction, "") << bindings[owner].path << "\nits runs:\n"
                                       << runs_shown << "all-volume runs that got the lock:\n"
                                       << bulk_shown;
    }
    // What the race exercised, and how much of it the check could decide.
    const auto count = [&](kind what, ending how) {
        int n = 0;
        for (std::size_t i = 0; i < history.size(); ++i)
            n += history[i].what == what && verdicts[i].how == how ? 1 : 0;
        return n;
    };
    testing::Test::RecordProperty("runs", static_cast<int>(history.size()));
    testing::Test::RecordProperty("attached", count(kind::attach, ending::done));
    testing::Test::RecordProperty("detached", count(kind::detach, ending::done));
    testing::Test::RecordProperty("found_attached", count(kind::attach, ending::found_attached));
    testing::Test::RecordProperty("not_attached", count(kind::detach, ending::driver_not_attached));
    testing::Test::RecordProperty("found_not_attached",
                                  count(kind::detach, ending::found_not_attached));
    testing::Test::RecordProperty("bulk_changes", static_cast<int>(bulk.size()));
    testing::Test::RecordProperty("exact_windows", static_cast<int>(exact));
    testing::Test::RecordProperty("open_windows", static_cast<int>(open));

    // Each volume's tag says what its record says (or nothing, for a volume
    // never attached).
    const auto tags = tags_of(h);
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        const binding& b = bindings[i];
        const auto tag = tags.find(b.dg + "/" + b.volume);
        ASSERT_NE(tag, tags.end()) << b.path;
        const std::string minor = std::to_string(b.minor);
        if (attached[i])
            EXPECT_EQ(tag->second, "kest," + minor + ",yes") << b.path;
        else
            EXPECT_TRUE(tag->second == "" || tag->second == "kest," + minor + ",no")
                << b.path << ": " << tag->second;
    }

    // Attaching again what the file records as attached finds the driver
    // holding exactly that: each such volume is named as already attached,
    // in the order of the file, and the driver holds no other.
    std::string already;
    std::map<std::string, std::set<std::string>> expected_vols;
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        const binding& b = bindings[i];
        expected_vols[b.device];
        if (!attached[i]) continue;
        already += error(att, "Kestrel volume " + b.path + " already attached to log device " +
                                  device_path(b));
        expected_vols[b.device].insert(b.path);
    }
    const kest::test::process_result again = h.run(att, {"-r", "-a"});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.err, already);
    EXPECT_EQ(again.out, "");
    for (const auto& [device, vols] : expected_vols) {
        EXPECT_EQ(split_commas(h.vols(device)), vols) << device;
    }
}

}  // namespace
