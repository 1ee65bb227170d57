#include "tests/sweep/sweep_harness.h"

#include "tests/support/files.h"
#include "tests/support/sweep_root.h"
#include "tests/support/sweep_trace.h"
#include "tests/support/sweep_world.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

namespace kest::test::sweep {
namespace {

namespace fs = std::filesystem;
using binding_set = std::set<std::pair<std::string, std::string>>;

// A sweep that keeps failing says enough after this many failing points.
constexpr int max_failing_points = 10;

// What the command's rules let a run do that the plain invariants would call
// a fault.
// Each is checked exactly where it applies, and counted in the summary.
constexpr const char* skipped_record_keeps_flag =
    "attach-all skips a record whose disk-group check or attach fails, and the record keeps the "
    "flag the file gave it: one recorded attached stays so while the driver lacks its volume";
constexpr const char* failed_query_marks_detached =
    "detach-all marks a device's records not attached when its query fails otherwise than with "
    "EEXIST, while the driver still holds their volumes";
constexpr const char* walk_write_undoes_nothing =
    "attach-all and detach-all undo nothing when the final write fails: status 1, the file as "
    "before and the driver keeping the walk's changes";
constexpr const char* cluster_leaves_file =
    "the cluster road never touches the configuration file: the driver's change is its whole "
    "result, and no record follows it";
constexpr const char* cluster_unknown_dg_is_none =
    "on the cluster road a volume whose disk group the volume manager cannot be asked for counts "
    "as one of no disk group: the undefined device is defined without one";

// The step of a road that a call belongs to, for the status its failure gives.
enum class step { operands, query, lock, read, procedure, write, release, cluster };

const char* step_name(step s) {
    switch (s) {
        case step::operands:
            return "the operands";
        case step::query:
            return "the admin query";
        case step::lock:
            return "taking the lock";
        case step::read:
            return "reading the file";
        case step::procedure:
            return "the procedure";
        case step::write:
            return "writing the file";
        case step::release:
            return "releasing the lock";
        case step::cluster:
            return "the cluster requests";
    }
    return "?";
}

// What a run killed at a call had done by then, and so what recovers from it.
//
// Between the backup's link and the rename the classes overlap: the file is
// still the old one, config.bak is a second name of that same file, and the
// driver has changed. The recovery is that of a driver ahead of its file (the
// command again, then the agreement run); the first of those runs that
// reaches the write meets the backup and fails with 2662 as after the rename.
// Removing the backup then loses nothing, since it is the file as it stands,
// and the run repeated succeeds. Putting the backup back is never right:
// after the rename it would roll the file back behind the driver.
enum class crash_class {
    before_lock,              // (a) the lock not taken yet
    released,                 // (a) the work done and on disk, the lock being released
    no_change_yet,            // (b) inside the lock, the driver's bindings as before
    driver_ahead,             // (c) the driver changed, the file not yet
    backup_and_driver_ahead,  // (c) and (d): the backup made, the file still the old one
    backup,                   // (d) the new file in place, the backup not yet removed
    cluster_before,           // the cluster road, before the driver's change
    cluster_after,            // the cluster road, after it
};

// Calls of the undisturbed run that mark the road's steps (0: not in this road).
struct landmarks {
    std::size_t admin_first = 0, admin_last = 0;
    std::size_t lock_first = 0, lock_link = 0;
    std::size_t read_first = 0, read_last = 0;
    std::size_t first_change = 0;  // the first request that binds or unbinds a volume
    std::size_t write_first = 0, backup_link = 0, rename = 0, backup_unlink = 0;
    std::size_t release_first = 0;
    std::size_t volume_read = 0, attach_end = 0;  // single attach: super blocks, attach request
    std::size_t voldg_first = 0, voldg_last = 0;  // cluster attach: the volume manager asked
};

bool binds(const traced_call& c) {
    return c.op == "ioctl" && (c.detail == "KS_CFG_ATTACH" || c.detail == "KS_CFG_DETACH");
}

// One binding request of the driver's journal: the node, the volume and the result.
struct binding_request {
    std::string request, node, vol, result;
};

std::vector<binding_request> binding_requests(const std::string& journal_lines) {
    std::vector<binding_request> out;
    std::istringstream in(journal_lines);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;) w.push_back(x);
        if (w.size() < 5 || w[0] != "ioctl") continue;
        if (w[2] != "KS_CFG_ATTACH" && w[2] != "KS_CFG_DETACH") continue;
        binding_request r;
        r.request = w[2];
        r.node = w[1];
        for (std::size_t i = 3; i < w.size(); ++i) {
            if (w[i].rfind("ca_vol=", 0) == 0 || w[i].rfind("cx_vol=", 0) == 0)
                r.vol = w[i].substr(7);
            if (w[i] == "->" && i + 1 < w.size()) r.result = w[i + 1];
        }
        out.push_back(r);
    }
    return out;
}

class sweep {
public:
    explicit sweep(const scenario& s) : s_(s), root_(prepare()) {
        cluster_ = is_cluster_device(s.run.device);
        context_.dirty = s.dirty;
    }

    void run() {
        if (!reference()) return;
        int failing_points = 0;
        for (std::size_t n = 1; n <= calls_.size(); ++n) {
            const int parts = ::testing::UnitTest::GetInstance()
                                  ->current_test_info()
                                  ->result()
                                  ->total_part_count();
            fail_at(n, "EIO");
            if (writes(calls_[n - 1])) fail_at(n, "ENOSPC");
            crash_at(n);
            if (::testing::UnitTest::GetInstance()
                        ->current_test_info()
                        ->result()
                        ->total_part_count() != parts &&
                ++failing_points >= max_failing_points) {
                ADD_FAILURE() << s_.name << ": the sweep stops after " << max_failing_points
                              << " failing points";
                return;
            }
        }
        summary();
    }

private:
    std::string prepare() {
        s_.prepare(host_);
        return host_.root().path();
    }

    static bool writes(const traced_call& c) {
        return c.op == "write" || c.op == "fputs" || c.op == "fflush" || c.op == "fclose" ||
               c.op == "fsync";
    }

    bool is_detach() const {
        return s_.run.kind == road::single_detach || s_.run.kind == road::detach_all;
    }

    // The undisturbed run: its trace, its result and what it leaves.
    bool reference() {
        root_.restore();
        before_ = read_world(root_.path());
        const std::string journal = root_.path() + "/.sim/journal";
        const std::size_t journal_start = read_file(journal).size();
        const std::string trace_file = root_.scratch_file("clean.trace");
        fs::remove(trace_file);
        const sweep_run r =
            root_.run(s_.run.program(), s_.run.args, {{"KEST_SIM_TRACE", trace_file}});
        clean_ = r.result;
        after_ = read_world(root_.path());
        calls_ = read_trace(read_file(trace_file));
        const auto requests = binding_requests(read_file(journal).substr(journal_start));

        EXPECT_EQ(r.sanitizer_reports, "") << s_.name << ": the undisturbed run";
        if (clean_.exit_code != s_.clean_status) {
            ADD_FAILURE() << s_.name << ": the undisturbed run " << s_.run.text() << " ended with "
                          << clean_.exit_code << "\n"
                          << clean_.err;
            return false;
        }
        if (calls_.size() < 20) {
            ADD_FAILURE() << s_.name << ": the undisturbed run made only " << calls_.size()
                          << " host calls";
            return false;
        }
        if (after_.config != before_.config) context_.header = first_lines(after_.config, 28);
        if (!cluster_) expect_agreement(after_, "the undisturbed run");

        // The model must tell the undisturbed run itself; otherwise its
        // predictions after a crash say nothing.
        const std::string diff =
            differences(predict(before_, s_.run, context_), clean_.exit_code, clean_.err, after_);
        if (!diff.empty()) {
            ADD_FAILURE() << s_.name << ": the prediction of the undisturbed run differs:\n"
                          << diff;
            return false;
        }
        return find_landmarks() && replay(requests);
    }

    bool find_landmarks() {
        landmarks& l = marks_;
        const trace& t = calls_;
        l.admin_first = first_call(t, "open", "/dev/kest/admin");
        if (l.admin_first != 0)
            l.admin_last = first_call(t, "close", "/dev/kest/admin", l.admin_first);
        for (std::size_t n = 1; n <= t.size(); ++n) {
            if (binds(t[n - 1]) && t[n - 1].succeeded()) {
                l.first_change = n;
                break;
            }
        }
        if (cluster_) {
            const std::size_t asked = first_call(t, "run", "/usr/sbin/zrprint", l.admin_last + 1);
            if (s_.run.kind == road::single_attach && asked != 0) {
                l.voldg_last = asked;
                l.voldg_first = last_call(t, "stat", "/usr/sbin/zrprint", asked);
            }
            if (l.admin_first == 0 || l.first_change == 0) {
                ADD_FAILURE() << s_.name << ": the cluster road's trace lacks its landmarks";
                return false;
            }
            return true;
        }

        for (std::size_t n = 1; n <= t.size() && l.lock_first == 0; ++n) {
            if (like(t[n - 1].node, "/etc/kest/config.lock.#")) l.lock_first = n;
        }
        l.lock_link =
            first_call_with(t, "link", "/etc/kest/config.lock.#", "/etc/kest/config.lock");
        l.read_first = first_call(t, "stat", "/etc/kest/config", l.lock_link + 1);
        l.read_last = first_call(t, "fclose", "/etc/kest/config", l.read_first);
        const std::size_t new_open = first_call(t, "open", "/etc/kest/config.new", l.read_last + 1);
        if (new_open != 0) {
            l.write_first = last_call(t, "stat", "/etc/kest/config", new_open);
            l.backup_link =
                first_call_with(t, "link", "/etc/kest/config", "/etc/kest/config.bak", new_open);
            l.rename = first_call(t, "rename", "/etc/kest/config.new", new_open);
            l.backup_unlink = first_call(t, "unlink", "/etc/kest/config.bak", l.rename);
        }
        l.release_first = last_call(t, "stat", "/etc/kest/config.lock");
        if (s_.run.kind == road::single_attach) {
            l.volume_read = first_call(t, "lseek", s_.run.volume, l.read_last);
            l.attach_end = first_call(t, "close", "/dev/kest/zrlog#", l.volume_read);
        }

        const bool ordered =
            l.lock_first != 0 && l.lock_first < l.lock_link && l.lock_link < l.read_first &&
            l.read_first < l.read_last && l.read_last < l.release_first &&
            (l.write_first == 0 || (l.read_last < l.write_first && l.write_first < l.backup_link &&
                                    l.backup_link < l.rename && l.rename < l.backup_unlink &&
                                    l.backup_unlink < l.release_first && l.first_change != 0 &&
                                    l.first_change < l.backup_link)) &&
            (l.write_first != 0 || l.first_change == 0) &&
            (l.first_change == 0 || s_.agreement.has_value()) &&
            // A refused volume never reaches the attach request.
            (s_.run.kind != road::single_attach ||
             (l.volume_read != 0 && (l.attach_end != 0 || !s_.dirty.empty())));
        if (!ordered) {
            ADD_FAILURE() << s_.name << ": the trace does not show the road's steps in order";
            return false;
        }
        return true;
    }

    // The names of /etc/kest and the driver's bindings after the calls
    // before each call N took effect, as a run killed at N leaves them.
    bool replay(const std::vector<binding_request>& requests) {
        std::set<std::string> names = before_.names;
        binding_set held = bindings(before_.driver);
        names_at_.assign(calls_.size() + 2, {});
        bindings_at_.assign(calls_.size() + 2, {});
        std::size_t request = 0;
        const auto in_dir = [](const std::string& p) -> std::string {
            const std::string dir = "/etc/kest/";
            if (p.rfind(dir, 0) != 0) return "";
            const std::string name = p.substr(dir.size());
            if (name == "config") return "";
            return like(name, "config.lock.#") ? private_lock_name : name;
        };
        for (std::size_t n = 1; n <= calls_.size() + 1; ++n) {
            names_at_[n] = names;
            bindings_at_[n] = held;
            if (n > calls_.size()) break;
            const traced_call& c = calls_[n - 1];
            if (binds(c)) {
                if (request >= requests.size() || requests[request].node != c.node) {
                    ADD_FAILURE() << s_.name << ": the journal does not show call " << n << " ("
                                  << c.text() << ")";
                    return false;
                }
                const binding_request& r = requests[request++];
                if (r.result == "0") {
                    if (r.request == "KS_CFG_ATTACH")
                        held.insert({r.node, r.vol});
                    else
                        held.erase({r.node, r.vol});
                }
            }
            if (!c.succeeded()) continue;
            if (c.op == "open" && c.detail.find("O_CREAT") != std::string::npos) {
                if (const std::string name = in_dir(c.node); !name.empty()) names.insert(name);
            } else if (c.op == "link") {
                if (const std::string name = in_dir(c.detail); !name.empty()) names.insert(name);
            } else if (c.op == "rename") {
                if (const std::string name = in_dir(c.node); !name.empty()) names.erase(name);
                if (const std::string name = in_dir(c.detail); !name.empty()) names.insert(name);
            } else if (c.op == "unlink") {
                if (const std::string name = in_dir(c.node); !name.empty()) names.erase(name);
            }
        }
        if (request != requests.size()) {
            ADD_FAILURE() << s_.name << ": the journal shows binding requests the trace does not";
            return false;
        }
        return true;
    }

    step step_of(std::size_t n) const {
        const landmarks& l = marks_;
        if (l.admin_first != 0 && n >= l.admin_first && n <= l.admin_last) return step::query;
        if (cluster_) return n < l.admin_first ? step::operands : step::cluster;
        if (n < l.lock_first) return step::operands;
        if (n < l.read_first) return step::lock;
        if (n <= l.read_last) return step::read;
        if (n < (l.write_first != 0 ? l.write_first : l.release_first)) return step::procedure;
        if (l.write_first != 0 && n <= l.backup_unlink) return step::write;
        return step::release;
    }

    // The statuses the command's rules give when call n fails: that of the
    // step it belongs to, or the clean run's where the step goes on without it.
    std::set<int> allowed(std::size_t n) const {
        const int clean = s_.clean_status;
        switch (step_of(n)) {
            case step::operands:
                return {3, clean};
            case step::query:
                return is_detach() ? std::set<int>{1, clean} : std::set<int>{clean};
            case step::lock:
            case step::read:
            case step::write:
                return {1, clean};
            case step::release:
                return {clean};
            case step::cluster:
                return {255, clean};
            case step::procedure:
                break;
        }
        switch (s_.run.kind) {
            case road::single_attach:
                // The volume opened and its disk group checked (1), its super
                // blocks and the attach request (-1, left as 255), the tag
                // (whose failure stops nothing).
                if (n < marks_.volume_read) return {1, clean};
                if (n <= marks_.attach_end || !s_.dirty.empty()) return {255, clean};
                return {clean};
            case road::single_detach:
                return {1, clean};
            case road::attach_all:
            case road::detach_all:
                return {clean};
        }
        return {};
    }

    // The file the run left is the old one byte for byte, or a complete list
    // as the writer writes it with the same bindings in the same order.
    void expect_whole_file(const world& a) const {
        ASSERT_TRUE(a.has_config) << "the configuration file is gone";
        ASSERT_TRUE(a.parses) << "the configuration file does not parse:\n" << a.config;
        if (a.config == before_.config) return;
        EXPECT_EQ(a.config, written_config(context_.header, a.records))
            << "the configuration file is neither the old one nor a complete new one";
        ASSERT_EQ(a.records.size(), before_.records.size()) << describe(a.records);
        for (std::size_t i = 0; i < a.records.size(); ++i) {
            const record& x = a.records[i];
            const record& y = before_.records[i];
            EXPECT_TRUE(x.dg == y.dg && x.dev == y.dev && x.log == y.log)
                << "a binding changed:\n"
                << describe(a.records) << "before:\n"
                << describe(before_.records);
        }
    }

    void judge_failure(std::size_t n, const sweep_run& r, const world& a) {
        const process_result& p = r.result;
        ASSERT_EQ(p.signal, 0) << "the run ended by signal " << p.signal << "\n" << p.err;
        EXPECT_EQ(r.sanitizer_reports, "");
        const std::set<int> statuses = allowed(n);
        EXPECT_TRUE(statuses.count(p.exit_code) != 0)
            << "status " << p.exit_code << " for a failure in " << step_name(step_of(n)) << "\n"
            << p.err;
        if (p.exit_code != 0) {
            EXPECT_NE(p.err, "") << "status " << p.exit_code << " without a message";
        }

        expect_whole_file(a);
        // The lock stays when its release could not find, read or remove it;
        // a failed close of it changes nothing.
        const traced_call& c = calls_[n - 1];
        const bool lock_stays =
            step_of(n) == step::release && c.node == "/etc/kest/config.lock" && c.op != "close";
        EXPECT_EQ(a.names.count("config.lock") != 0, lock_stays)
            << (lock_stays ? "the lock was removed although its release failed"
                           : "the lock is left behind");
        for (const auto& name : a.names) {
            EXPECT_TRUE(name == "config.lock") << name << " is left in /etc/kest";
        }

        if (cluster_) {
            judge_cluster(n, p.exit_code, a);
            return;
        }
        switch (s_.run.kind) {
            case road::single_attach:
            case road::single_detach:
                judge_single(p.exit_code, a);
                return;
            case road::attach_all:
            case road::detach_all:
                judge_walk(n, p.exit_code, a);
                return;
        }
    }

    // Done as asked, or not done at all.
    void judge_single(int status, const world& a) const {
        const world& expected = status == s_.clean_status ? after_ : before_;
        EXPECT_EQ(a.config, expected.config)
            << (status == s_.clean_status ? "a run that succeeded did not write the file"
                                          : "a run that failed changed the file");
        EXPECT_EQ(bindings(a.driver), bindings(expected.driver))
            << "status " << status << "; the driver holds\n"
            << describe(a.driver) << "expected\n"
            << describe(expected.driver);
    }

    void judge_cluster(std::size_t n, int status, const world& a) {
        ++exceptions_[cluster_leaves_file];
        EXPECT_EQ(a.config, before_.config) << "the cluster road changed the file";
        EXPECT_TRUE(a.names.empty()) << "the cluster road left " << describe(a.names);
        const world& expected = status == 0 ? after_ : before_;
        EXPECT_EQ(bindings(a.driver), bindings(expected.driver))
            << "status " << status << "; the driver holds\n"
            << describe(a.driver) << "expected\n"
            << describe(expected.driver);
        if (status != 0 || s_.run.kind != road::single_attach) return;
        const auto got = a.driver.find(s_.run.device);
        const auto want = after_.driver.find(s_.run.device);
        ASSERT_TRUE(got != a.driver.end() && want != after_.driver.end());
        // A failure inside the volume manager's question that the question
        // survives (a name it can do without) still gives the disk group.
        if (marks_.voldg_first != 0 && n >= marks_.voldg_first && n <= marks_.voldg_last &&
            before_.driver.count(s_.run.device) == 0 && got->second.dg != want->second.dg) {
            ++exceptions_[cluster_unknown_dg_is_none];
            EXPECT_EQ(got->second.dg, "") << "the device's disk group";
        } else {
            EXPECT_EQ(got->second.dg, want->second.dg) << "the device's disk group";
        }
    }

    // The walks of -a go on past a failing record or device; the file they
    // write and the driver agree but where a named exception says otherwise.
    void judge_walk(std::size_t n, int status, const world& a) {
        const step where = step_of(n);
        if (status != 0) {
            EXPECT_EQ(a.config, before_.config) << "a walk that failed changed the file";
            if (where == step::write) {
                ++exceptions_[walk_write_undoes_nothing];
                EXPECT_EQ(bindings(a.driver), bindings(after_.driver)) << describe(a.driver);
            } else {
                EXPECT_EQ(bindings(a.driver), bindings(before_.driver)) << describe(a.driver);
            }
            return;
        }
        if (a.records.size() != after_.records.size()) return;  // reported by expect_whole_file

        std::vector<std::size_t> deviating;
        for (std::size_t i = 0; i < a.records.size(); ++i) {
            const record& x = a.records[i];
            const record& k = after_.records[i];
            if (x.attached != k.attached || a.holds(x.dev, x.log) != after_.holds(k.dev, k.log))
                deviating.push_back(i);
        }
        binding_set expected = bindings(after_.driver);
        const traced_call& c = calls_[n - 1];
        if (s_.run.kind == road::attach_all) {
            EXPECT_LE(deviating.size(), 1u)
                << "one failed call changed the result of several records:\n"
                << describe(a.records) << describe(a.driver);
            for (const std::size_t i : deviating) {
                const record& x = a.records[i];
                EXPECT_FALSE(a.holds(x.dev, x.log))
                    << x.log << " is attached but recorded otherwise";
                EXPECT_EQ(x.attached, before_.records[i].attached)
                    << x.log << ": the skipped record's flag";
                if (x.attached) ++exceptions_[skipped_record_keeps_flag];
                expected.erase({x.dev, x.log});
            }
        } else {
            std::set<std::string> devices;
            for (const std::size_t i : deviating) devices.insert(a.records[i].dev);
            EXPECT_LE(devices.size(), 1u)
                << "one failed call changed the result of several devices:\n"
                << describe(a.records) << describe(a.driver);
            const bool failed_query = c.op == "ioctl" && c.detail == "KS_CFG_QUERY" &&
                                      devices.size() == 1 && c.node == *devices.begin();
            for (const std::size_t i : deviating) {
                const record& x = a.records[i];
                if (failed_query) {
                    EXPECT_FALSE(x.attached)
                        << x.log << ": the record of a device whose query failed";
                    EXPECT_EQ(a.holds(x.dev, x.log), before_.holds(x.dev, x.log)) << x.log;
                } else {
                    // A volume that was not detached stays recorded attached.
                    EXPECT_TRUE(x.attached && a.holds(x.dev, x.log))
                        << x.log << ": driver and file disagree after " << c.text();
                }
                if (a.holds(x.dev, x.log)) expected.insert({x.dev, x.log});
            }
            if (failed_query) ++exceptions_[failed_query_marks_detached];
        }
        EXPECT_EQ(bindings(a.driver), expected) << "the driver holds\n" << describe(a.driver);
    }

    void fail_at(std::size_t n, const std::string& err) {
        SCOPED_TRACE(s_.name + ": call " + std::to_string(n) + " (" + calls_[n - 1].text() +
                     ") fails with " + err);
        root_.restore();
        const sweep_run r = root_.run(s_.run.program(), s_.run.args,
                                      {{"KEST_SIM_FAIL_AT", std::to_string(n) + ":" + err}});
        ++failure_runs_[err];
        judge_failure(n, r, read_world(root_.path()));
    }

    crash_class classify(std::size_t n) const {
        const landmarks& l = marks_;
        if (cluster_)
            return n <= l.first_change ? crash_class::cluster_before : crash_class::cluster_after;
        if (n <= l.lock_link) return crash_class::before_lock;
        if (l.write_first == 0)
            return n >= l.release_first ? crash_class::released : crash_class::no_change_yet;
        if (n > l.backup_unlink) return crash_class::released;
        if (n <= l.first_change) return crash_class::no_change_yet;
        if (n <= l.backup_link) return crash_class::driver_ahead;
        if (n <= l.rename) return crash_class::backup_and_driver_ahead;
        if (n <= l.backup_unlink) return crash_class::backup;
        return crash_class::released;
    }

    void crash_at(std::size_t n) {
        const crash_class cls = classify(n);
        SCOPED_TRACE(s_.name + ": crash at call " + std::to_string(n) + " (" +
                     calls_[n - 1].text() + ")");
        ++crashes_[cls];
        root_.restore();
        const sweep_run r =
            root_.run(s_.run.program(), s_.run.args, {{"KEST_SIM_CRASH_AT", std::to_string(n)}});
        EXPECT_EQ(r.sanitizer_reports, "");
        ASSERT_EQ(r.result.signal, SIGKILL) << "status " << r.result.exit_code << "\n"
                                            << r.result.err;

        // What the killed run left: the calls before n, and nothing else.
        const world a = read_world(root_.path());
        const landmarks& l = marks_;
        const bool renamed = l.rename != 0 && n > l.rename;
        ASSERT_TRUE(a.has_config && a.parses) << a.config;
        EXPECT_EQ(a.config, renamed ? after_.config : before_.config)
            << "the file after the crash is neither the old one nor the new one as due";
        EXPECT_EQ(a.names, names_at_[n]) << "left in /etc/kest: " << describe(a.names);
        if (a.has_backup) {
            EXPECT_EQ(a.backup, before_.config) << "config.bak";
        }
        EXPECT_EQ(bindings(a.driver), bindings_at_[n]) << "the driver holds\n"
                                                       << describe(a.driver);

        recover(cls, a);
    }

    // One run of c from the state the host is in, compared with what the
    // command's rules predict. A run stopped by a leftover backup is
    // repeated once the harness has removed it: after the rename the backup
    // holds the old contents, and putting it back would roll the file back
    // behind the driver; before it, it is a second name of the file itself.
    struct settled {
        outcome predicted;
        process_result got;
    };
    settled settle(const command& c, const char* why) {
        SCOPED_TRACE(std::string(why) + ": " + c.text());
        const world w = read_world(root_.path());
        const outcome e = predict(w, c, context_);
        const sweep_run r = root_.run(c.program(), c.args);
        EXPECT_EQ(r.result.signal, 0) << r.result.err;
        EXPECT_EQ(r.sanitizer_reports, "");
        const std::string diff =
            differences(e, r.result.exit_code, r.result.err, read_world(root_.path()));
        EXPECT_EQ(diff, "") << "the run differs from what the command's rules give for the state "
                               "it found:\n"
                            << diff;
        if (e.refused_by_backup && r.result.exit_code == 1) {
            ++backup_refusals_;
            fs::remove(root_.path() + "/etc/kest/config.bak");
            EXPECT_FALSE(settle(c, "once config.bak is removed").predicted.refused_by_backup);
        }
        return {e, r.result};
    }

    void recover(crash_class cls, const world& crashed) {
        backup_refusals_ = 0;
        std::set<std::string> left = crashed.names;
        left.erase("config.bak");
        if (!left.empty()) {
            if (s_.probe) {
                const settled probed =
                    settle(*s_.probe, "a run that takes the lock and writes nothing");
                EXPECT_TRUE(probed.predicted.took_lock && !probed.predicted.refused_by_backup);
            } else {
                ADD_FAILURE() << "a crash left " << describe(left)
                              << " and the scenario has no probe";
            }
        }
        switch (cls) {
            case crash_class::before_lock:
            case crash_class::no_change_yet: {
                // The same command behaves as its clean run.
                const settled again = settle(s_.run, "the command again");
                EXPECT_EQ(again.got.exit_code, clean_.exit_code);
                EXPECT_EQ(again.got.err, clean_.err);
                const world a = read_world(root_.path());
                EXPECT_EQ(a.config, after_.config);
                EXPECT_EQ(a.driver, after_.driver) << describe(a.driver);
                break;
            }
            case crash_class::driver_ahead:
            case crash_class::backup_and_driver_ahead: {
                EXPECT_NE(bindings(crashed.driver), bindings(before_.driver));
                const process_result first = settle(s_.run, "the command again").got;
                if (s_.run.kind == road::single_attach) {
                    EXPECT_TRUE(first.exit_code == 0 && first.err.empty())
                        << "the attach again must end at once, the driver holding the volume";
                } else if (s_.run.kind == road::single_detach) {
                    EXPECT_EQ(first.err, error_line("kestdetach",
                                                    "Kestrel Volume " + s_.run.volume +
                                                        " is not attached to any Kestrel device."));
                }
                settle(*s_.agreement, "the agreement run");
                break;
            }
            case crash_class::backup:
                settle(s_.run, "the command again");
                if (s_.writer) settle(*s_.writer, "a run that writes");
                settle(*s_.agreement, "the agreement run");
                break;
            case crash_class::released:
                settle(s_.agreement ? *s_.agreement : s_.run, "the next run");
                break;
            case crash_class::cluster_before:
            case crash_class::cluster_after:
                settle(s_.run, "the cluster road again");
                break;
        }
        EXPECT_EQ(backup_refusals_, crashed.has_backup ? 1 : 0)
            << "a leftover config.bak must stop exactly one write";

        const world a = read_world(root_.path());
        EXPECT_TRUE(a.names.empty())
            << "left in /etc/kest after the recovery: " << describe(a.names);
        if (cluster_) {
            EXPECT_EQ(bindings(a.driver), bindings(after_.driver))
                << "the cluster road again must converge";
            EXPECT_EQ(a.config, before_.config);
            return;
        }
        expect_agreement(a, "the recovery");
    }

    // Every record says attached exactly when the driver holds its volume on
    // its device, and the driver holds nothing else.
    static void expect_agreement(const world& a, const char* after) {
        ASSERT_TRUE(a.parses) << a.config;
        for (const record& r : a.records) {
            EXPECT_EQ(a.holds(r.dev, r.log), r.attached)
                << r.log << ": driver and file disagree after " << after << "\n"
                << describe(a.driver);
        }
        for (const auto& [dev, vol] : bindings(a.driver)) {
            bool recorded = false;
            for (const record& r : a.records)
                recorded = recorded || (r.dev == dev && r.log == vol && r.attached);
            EXPECT_TRUE(recorded) << vol << " on " << dev
                                  << " is held without an attached record after " << after;
        }
    }

    void summary() const {
        const auto count = [&](crash_class c) {
            const auto it = crashes_.find(c);
            return it == crashes_.end() ? 0 : it->second;
        };
        const auto runs = [&](const char* e) {
            const auto it = failure_runs_.find(e);
            return it == failure_runs_.end() ? 0 : it->second;
        };
        std::ostringstream line;
        line << "sweep " << s_.name << ": " << calls_.size() << " calls swept; failed "
             << runs("EIO") << " with EIO, " << runs("ENOSPC") << " with ENOSPC; crash points ";
        if (cluster_) {
            line << "a=0 b=0 c=0 d=0, cluster road "
                 << count(crash_class::cluster_before) + count(crash_class::cluster_after) << " ("
                 << count(crash_class::cluster_before) << " before the driver's change, "
                 << count(crash_class::cluster_after) << " after it)";
        } else {
            line << "a=" << count(crash_class::before_lock) + count(crash_class::released) << " ("
                 << count(crash_class::before_lock) << " before the lock, "
                 << count(crash_class::released)
                 << " at the release) b=" << count(crash_class::no_change_yet)
                 << " c=" << count(crash_class::driver_ahead) << " d=" << count(crash_class::backup)
                 << " c+d=" << count(crash_class::backup_and_driver_ahead);
        }
        line << "; exceptions:";
        if (exceptions_.empty()) line << " none";
        for (const auto& [name, times] : exceptions_) line << " [" << name << ": " << times << "]";
        std::printf("%s\n", line.str().c_str());
        std::fflush(stdout);
    }

    const scenario& s_;
    command_host host_;
    sweep_root root_;
    bool cluster_ = false;
    model_context context_;
    process_result clean_;
    world before_, after_;
    trace calls_;
    landmarks marks_;
    std::vector<std::set<std::string>> names_at_;
    std::vector<binding_set> bindings_at_;
    std::map<std::string, int> failure_runs_;
    std::map<crash_class, int> crashes_;
    std::map<std::string, int> exceptions_;
    int backup_refusals_ = 0;
};

}  // namespace

void run_sweep(const scenario& s) { sweep(s).run(); }

}  // namespace kest::test::sweep
