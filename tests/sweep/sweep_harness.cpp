/*
 * Runs one scenario many times over: first undisturbed, then with each host call failing in turn
 * and with the run killed at it. The undisturbed run has to come first, because its trace tells
 * how many calls there are and because the crash points, invariants and recoveries are built from
 * it. Each later run starts from the restored root and is given the number of the call to disturb
 * in a KEST_SIM setting. Failed runs are only judged, while crashed ones are judged and then
 * recovered. A summary line is printed when the sweep reaches its end.
 */
#include "tests/sweep/sweep_harness.h"

#include "tests/sweep/crash_points.h"
#include "tests/sweep/sweep_invariants.h"
#include "tests/sweep/sweep_recoveries.h"
#include "tests/support/files.h"
#include "tests/support/sweep_root.h"
#include "tests/support/sweep_trace.h"
#include "tests/support/sweep_world.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

namespace kest::test::sweep {
namespace {

namespace fs = std::filesystem;

// A sweep that keeps failing says enough after this many failing points.
constexpr int max_failing_points = 10;

// Holds the state of one sweep. The three optional members stay empty until reference succeeds,
// and fail_at, crash_at and summary use them without a check, so run must return when reference
// fails.
class sweep {
public:
    explicit sweep(const scenario& s) : s_(s), root_(prepare()) { clean_.context.dirty = s.dirty; }

    void run() {
        if (!reference()) return;
        int failing_points = 0;
        for (std::size_t n = 1; n <= clean_.calls.size(); ++n) {
            // Passing expectations add no part to the test's result, so a higher count after the
            // runs of this call marks it as a failing point. However many expectations fail at one
            // call, it counts once towards the limit.
            const int parts = ::testing::UnitTest::GetInstance()
                                  ->current_test_info()
                                  ->result()
                                  ->total_part_count();
            fail_at(n, "EIO");
            // Running out of space is tried only at calls that put data out, as a second failing
            // run after the one with EIO.
            if (writes(clean_.calls[n - 1])) fail_at(n, "ENOSPC");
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
    // Called while root_ is being initialised: the scenario fills the host first, and only then is
    // its path handed to root_.
    std::string prepare() {
        s_.prepare(host_);
        return host_.root().path();
    }

    static bool writes(const traced_call& c) {
        return c.op == "write" || c.op == "fputs" || c.op == "fflush" || c.op == "fclose" ||
               c.op == "fsync";
    }

    // The undisturbed run: its trace, its result and what it leaves.
    bool reference() {
        root_.restore();
        clean_.before = read_world(root_.path());
        const std::string journal = root_.path() + "/.sim/journal";
        // The journal may already hold lines from the preparation. Its length is noted before the
        // run, so that only what the run appends is matched against the trace.
        const std::size_t journal_start = read_file(journal).size();
        const std::string trace_file = root_.scratch_file("clean.trace");
        fs::remove(trace_file);
        const sweep_run r =
            root_.run(s_.run.program(), s_.run.args, {{"KEST_SIM_TRACE", trace_file}});
        clean_.result = r.result;
        clean_.after = read_world(root_.path());
        clean_.calls = read_trace(read_file(trace_file));
        const std::string journal_lines = read_file(journal).substr(journal_start);

        EXPECT_EQ(r.sanitizer_reports, "") << s_.name << ": the undisturbed run";
        if (clean_.result.exit_code != s_.clean_status) {
            ADD_FAILURE() << s_.name << ": the undisturbed run " << s_.run.text() << " ended with "
                          << clean_.result.exit_code << "\n"
                          << clean_.result.err;
            return false;
        }
        // A very short trace would let the sweep pass after testing next to nothing, so fewer than
        // 20 calls is a failure.
        if (clean_.calls.size() < 20) {
            ADD_FAILURE() << s_.name << ": the undisturbed run made only " << clean_.calls.size()
                          << " host calls";
            return false;
        }
        // This must be set before the prediction below, which takes the context. If the run left
        // the file unchanged, the header keeps its default.
        if (clean_.after.config != clean_.before.config)
            clean_.context.header = first_lines(clean_.after.config, 28);
        if (!is_cluster_device(s_.run.device)) expect_agreement(clean_.after, "the undisturbed run");

        // The model must tell the undisturbed run itself; otherwise its
        // predictions after a crash say nothing.
        const std::string diff = differences(predict(clean_.before, s_.run, clean_.context),
                                             clean_.result.exit_code, clean_.result.err,
                                             clean_.after);
        if (!diff.empty()) {
            ADD_FAILURE() << s_.name << ": the prediction of the undisturbed run differs:\n"
                          << diff;
            return false;
        }
        points_ = crash_points::find(s_, clean_, journal_lines);
        if (!points_) return false;
        invariants_.emplace(s_, clean_, *points_);
        recoveries_.emplace(s_, clean_, root_);
        return true;
    }

    // Call n of this run is call n of the trace only because the root is restored to the same
    // starting state first. The world is read after the run has ended, so the invariants see what
    // the failure left on disk and in the driver.
    void fail_at(std::size_t n, const std::string& err) {
        SCOPED_TRACE(s_.name + ": call " + std::to_string(n) + " (" +
                     clean_.calls[n - 1].text() + ") fails with " + err);
        root_.restore();
        const sweep_run r = root_.run(s_.run.program(), s_.run.args,
                                      {{"KEST_SIM_FAIL_AT", std::to_string(n) + ":" + err}});
        ++failure_runs_[err];
        invariants_->judge_failure(n, r, read_world(root_.path()));
    }

    void crash_at(std::size_t n) {
        const crash_class cls = points_->classify(n);
        SCOPED_TRACE(s_.name + ": crash at call " + std::to_string(n) + " (" +
                     clean_.calls[n - 1].text() + ")");
        ++crashes_[cls];
        root_.restore();
        const sweep_run r =
            root_.run(s_.run.program(), s_.run.args, {{"KEST_SIM_CRASH_AT", std::to_string(n)}});
        EXPECT_EQ(r.sanitizer_reports, "");
        // Any other ending means the run was not killed at call n, so its class would not describe
        // what is left. The assertion leaves only this function, and the sweep goes on with the
        // next call.
        ASSERT_EQ(r.result.signal, SIGKILL) << "status " << r.result.exit_code << "\n"
                                            << r.result.err;

        const world a = read_world(root_.path());
        // A state that breaks the invariants is not recovered, since the recovery for its class
        // assumes a state of that class.
        if (!invariants_->judge_crash(n, a)) return;
        recoveries_->recover(cls, a);
    }

    void summary() const {
        // A class or error that never occurred has no entry in its map and counts as 0.
        const auto count = [&](crash_class c) {
            const auto it = crashes_.find(c);
            return it == crashes_.end() ? 0 : it->second;
        };
        const auto runs = [&](const char* e) {
            const auto it = failure_runs_.find(e);
            return it == failure_runs_.end() ? 0 : it->second;
        };
        std::ostringstream line;
        line << "sweep " << s_.name << ": " << clean_.calls.size() << " calls swept; failed "
             << runs("EIO") << " with EIO, " << runs("ENOSPC") << " with ENOSPC; crash points ";
        if (points_->cluster()) {
            line << "a=0 b=0 c=0 d=0, cluster road "
                 << count(crash_class::cluster_before) + count(crash_class::cluster_after) << " ("
                 << count(crash_class::cluster_before) << " before the driver's change, "
                 << count(crash_class::cluster_after) << " after it)";
        } else {
            // Here a joins the two classes that need no repair, before the lock and at the
            // release, and then shows each by itself. With 12 and 5 it prints a=17.
            line << "a=" << count(crash_class::before_lock) + count(crash_class::released) << " ("
                 << count(crash_class::before_lock) << " before the lock, "
                 << count(crash_class::released)
                 << " at the release) b=" << count(crash_class::no_change_yet)
                 << " c=" << count(crash_class::driver_ahead) << " d=" << count(crash_class::backup)
                 << " c+d=" << count(crash_class::backup_and_driver_ahead);
        }
        line << "; exceptions:";
        const std::map<std::string, int>& exceptions = invariants_->exceptions();
        if (exceptions.empty()) line << " none";
        for (const auto& [name, times] : exceptions) line << " [" << name << ": " << times << "]";
        std::printf("%s\n", line.str().c_str());
        std::fflush(stdout);
    }

    // The order of these members matters: root_ is initialised through prepare, which uses s_ and
    // host_, so both must be declared before it. The scenario is held by reference and must
    // outlive the sweep.
    const scenario& s_;
    command_host host_;
    sweep_root root_;
    undisturbed_run clean_;
    std::optional<crash_points> points_;
    std::optional<sweep_invariants> invariants_;
    std::optional<sweep_recoveries> recoveries_;
    std::map<std::string, int> failure_runs_;
    std::map<crash_class, int> crashes_;
};

}  // namespace

// The sweep is a temporary, so its host and root last until run returns and are then destroyed.
void run_sweep(const scenario& s) { sweep(s).run(); }

}  // namespace kest::test::sweep
