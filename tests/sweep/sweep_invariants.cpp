/*
 * Judges what a disturbed run left on the host against the undisturbed run of the same scenario,
 * and reports deviations as gtest failures. After a failed call, judge_failure checks status, file
 * and leftover names first, then passes to one check by road: cluster, single or walk. After a
 * crash, judge_crash compares file, names and bindings with what the crash points give for the
 * calls before n. Call numbers count from 1, so call n is clean_.calls[n - 1]. The cluster and
 * walk checks also count in exceptions_ how often a named exception applied.
 */
#include "tests/sweep/sweep_invariants.h"

#include <gtest/gtest.h>

#include <vector>

namespace kest::test::sweep {
namespace {

// What the command's rules let a run do that the plain invariants would call
// a fault.
constexpr const char* skipped_record_keeps_flag =
    "attach-all skips a record whose disk-group check or attach fails, and the record keeps the "
    "flag the file gave it: one recorded attached stays so while the driver lacks its volume";
// Each of these texts is also the key its count is kept under in exceptions_, so two exceptions
// must not share one text.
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

}  // namespace

// Both detach roads count; allowed uses this because a failed query may end a detach with status 1
// but must not change the status of an attach.
bool sweep_invariants::is_detach() const {
    return s_.run.kind == road::single_detach || s_.run.kind == road::detach_all;
}

// The statuses the command's rules give when call n fails: that of the step
// it belongs to, or the clean run's where the step goes on without it.
std::set<int> sweep_invariants::allowed(std::size_t n) const {
    // A run may survive the failed call, so the clean status is in every set below except the
    // empty one at the end.
    const int clean = s_.clean_status;
    switch (points_.step_of(n)) {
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
        // Calls of the procedure itself have no status of their own; the road decides in the
        // second switch.
        case step::procedure:
            break;
    }
    switch (s_.run.kind) {
        case road::single_attach:
            // The volume opened and its disk group checked (1), its super
            // blocks and the attach request (-1, left as 255), the tag
            // (whose failure stops nothing).
            if (n < points_.marks().volume_read) return {1, clean};
            // With volume_read at call 20 and attach_end at call 30, a failure of call 19 may give
            // 1, calls 20 to 30 may give 255, and call 31 must keep the clean status. Dirty
            // volumes keep 255 possible for the later calls too.
            if (n <= points_.marks().attach_end || !s_.dirty.empty()) return {255, clean};
            return {clean};
        case road::single_detach:
            return {1, clean};
        case road::attach_all:
        case road::detach_all:
            return {clean};
    }
    // An empty set holds no status, so a road not listed above makes the status check in
    // judge_failure fail whatever the run returned.
    return {};
}

// The file the run left is the old one byte for byte, or a complete list as
// the writer writes it with the same bindings in the same order.
void sweep_invariants::expect_whole_file(const world& a) const {
    const world& before = clean_.before;
    // A failed ASSERT leaves only this function; judge_failure goes on with its other checks, so
    // those cannot rely on the file having passed here.
    ASSERT_TRUE(a.has_config) << "the configuration file is gone";
    ASSERT_TRUE(a.parses) << "the configuration file does not parse:\n" << a.config;
    if (a.config == before.config) return;
    // The records parsed from the file are written out again and compared as bytes, which also
    // shows a difference in header or layout that parsing alone would pass over.
    EXPECT_EQ(a.config, written_config(clean_.context.header, a.records))
        << "the configuration file is neither the old one nor a complete new one";
    ASSERT_EQ(a.records.size(), before.records.size()) << describe(a.records);
    for (std::size_t i = 0; i < a.records.size(); ++i) {
        const record& x = a.records[i];
        const record& y = before.records[i];
        // The attached flag is not compared here: whether it may change depends on the road, whose
        // own check judges it.
        EXPECT_TRUE(x.dg == y.dg && x.dev == y.dev && x.log == y.log)
            << "a binding changed:\n"
            << describe(a.records) << "before:\n"
            << describe(before.records);
    }
}

// n must lie within the clean trace, from 1 to its last call, because both the step and the call
// are looked up there.
void sweep_invariants::judge_failure(std::size_t n, const sweep_run& r, const world& a) {
    const process_result& p = r.result;
    // A run ended by a signal has no exit status to judge, so nothing after this is checked.
    ASSERT_EQ(p.signal, 0) << "the run ended by signal " << p.signal << "\n" << p.err;
    EXPECT_EQ(r.sanitizer_reports, "");
    const std::set<int> statuses = allowed(n);
    EXPECT_TRUE(statuses.count(p.exit_code) != 0)
        << "status " << p.exit_code << " for a failure in " << step_name(points_.step_of(n))
        << "\n"
        << p.err;
    if (p.exit_code != 0) {
        EXPECT_NE(p.err, "") << "status " << p.exit_code << " without a message";
    }

    expect_whole_file(a);
    // The lock stays when its release could not find, read or remove it; a
    // failed close of it changes nothing.
    const traced_call& c = clean_.calls[n - 1];
    // The call comes from the undisturbed trace, so this relies on the failing run making the same
    // calls up to n.
    const bool lock_stays = points_.step_of(n) == step::release &&
                            c.node == "/etc/kest/config.lock" && c.op != "close";
    EXPECT_EQ(a.names.count("config.lock") != 0, lock_stays)
        << (lock_stays ? "the lock was removed although its release failed"
                       : "the lock is left behind");
    // The lock was judged above; any other name, config.bak included, counts as a leftover even
    // when the run failed.
    for (const auto& name : a.names) {
        EXPECT_TRUE(name == "config.lock") << name << " is left in /etc/kest";
    }

    // This comes before the switch because a cluster run can have the kind single_attach as well,
    // and judge_single would then expect the file to follow the driver.
    if (points_.cluster()) {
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
void sweep_invariants::judge_single(int status, const world& a) const {
    // The status is compared with the clean one, not with 0, so a scenario whose clean run is
    // itself refused is held to that run's result. With a clean status of 0, a status of 1 selects
    // the state before the run.
    const world& expected = status == s_.clean_status ? clean_.after : clean_.before;
    EXPECT_EQ(a.config, expected.config)
        << (status == s_.clean_status ? "a run that succeeded did not write the file"
                                      : "a run that failed changed the file");
    // Bindings are pairs of device and volume, so a differing disk group of a device is not
    // noticed here.
    EXPECT_EQ(bindings(a.driver), bindings(expected.driver))
        << "status " << status << "; the driver holds\n"
        << describe(a.driver) << "expected\n"
        << describe(expected.driver);
}

void sweep_invariants::judge_cluster(std::size_t n, int status, const world& a) {
    const world& before = clean_.before;
    const world& after = clean_.after;
    // Counted once for every failed call judged here, whatever status the run gave.
    ++exceptions_[cluster_leaves_file];
    EXPECT_EQ(a.config, before.config) << "the cluster road changed the file";
    EXPECT_TRUE(a.names.empty()) << "the cluster road left " << describe(a.names);
    const world& expected = status == 0 ? after : before;
    EXPECT_EQ(bindings(a.driver), bindings(expected.driver))
        << "status " << status << "; the driver holds\n"
        << describe(a.driver) << "expected\n"
        << describe(expected.driver);
    // Only a successful attach leaves a device whose disk group is worth comparing.
    if (status != 0 || s_.run.kind != road::single_attach) return;
    const auto got = a.driver.find(s_.run.device);
    const auto want = after.driver.find(s_.run.device);
    ASSERT_TRUE(got != a.driver.end() && want != after.driver.end());
    // A failure inside the volume manager's question that the question
    // survives (a name it can do without) still gives the disk group.
    const landmarks& l = points_.marks();
    // A voldg_first of 0 means there is no such question in the clean run. The exception covers
    // only a device that the driver did not know before. With the question at calls 12 to 18, a
    // failure of call 15 may leave the group empty, but one of call 19 may not.
    if (l.voldg_first != 0 && n >= l.voldg_first && n <= l.voldg_last &&
        before.driver.count(s_.run.device) == 0 && got->second.dg != want->second.dg) {
        ++exceptions_[cluster_unknown_dg_is_none];
        EXPECT_EQ(got->second.dg, "") << "the device's disk group";
    } else {
        EXPECT_EQ(got->second.dg, want->second.dg) << "the device's disk group";
    }
}

// The walks of -a go on past a failing record or device; the file they write
// and the driver agree but where a named exception says otherwise.
void sweep_invariants::judge_walk(std::size_t n, int status, const world& a) {
    const world& before = clean_.before;
    const world& after = clean_.after;
    const step where = points_.step_of(n);
    // Only a failure in the write step comes after the walk's changes to the driver, so there the
    // driver must match the finished clean run. With a nonzero status from any other step it must
    // be as before the run.
    if (status != 0) {
        EXPECT_EQ(a.config, before.config) << "a walk that failed changed the file";
        if (where == step::write) {
            ++exceptions_[walk_write_undoes_nothing];
            EXPECT_EQ(bindings(a.driver), bindings(after.driver)) << describe(a.driver);
        } else {
            EXPECT_EQ(bindings(a.driver), bindings(before.driver)) << describe(a.driver);
        }
        return;
    }
    if (a.records.size() != after.records.size()) return;  // reported by expect_whole_file

    std::vector<std::size_t> deviating;
    for (std::size_t i = 0; i < a.records.size(); ++i) {
        const record& x = a.records[i];
        const record& k = after.records[i];
        // Records are paired by index, which relies on the unchanged order that expect_whole_file
        // checks. A record deviates when its flag or the driver's hold on its volume differs from
        // the clean run.
        if (x.attached != k.attached || a.holds(x.dev, x.log) != after.holds(k.dev, k.log))
            deviating.push_back(i);
    }
    // Starts as the clean run's bindings and is corrected for each deviating record, so the
    // comparison at the end still catches a change that no record explains.
    binding_set expected = bindings(after.driver);
    const traced_call& c = clean_.calls[n - 1];
    if (s_.run.kind == road::attach_all) {
        EXPECT_LE(deviating.size(), 1u)
            << "one failed call changed the result of several records:\n"
            << describe(a.records) << describe(a.driver);
        for (const std::size_t i : deviating) {
            const record& x = a.records[i];
            EXPECT_FALSE(a.holds(x.dev, x.log)) << x.log << " is attached but recorded otherwise";
            // The flag is compared with the one before the run, not with the clean result, because
            // a skipped record is never updated.
            EXPECT_EQ(x.attached, before.records[i].attached)
                << x.log << ": the skipped record's flag";
            // A skipped record that was not attached before needs no exception, since file and
            // driver agree on it.
            if (x.attached) ++exceptions_[skipped_record_keeps_flag];
            expected.erase({x.dev, x.log});
        }
    } else {
        // One query covers a whole device, so a single failure may affect several records. Two
        // volumes on one device give two deviating records but one entry here.
        std::set<std::string> devices;
        for (const std::size_t i : deviating) devices.insert(a.records[i].dev);
        EXPECT_LE(devices.size(), 1u)
            << "one failed call changed the result of several devices:\n"
            << describe(a.records) << describe(a.driver);
        // The failed call must be the query of the very device that deviates. The size test comes
        // before begin() is dereferenced, which matters when nothing deviates and the set is
        // empty.
        const bool failed_query = c.op == "ioctl" && c.detail == "KS_CFG_QUERY" &&
                                  devices.size() == 1 && c.node == *devices.begin();
        for (const std::size_t i : deviating) {
            const record& x = a.records[i];
            if (failed_query) {
                EXPECT_FALSE(x.attached) << x.log << ": the record of a device whose query failed";
                EXPECT_EQ(a.holds(x.dev, x.log), before.holds(x.dev, x.log)) << x.log;
            } else {
                // A volume that was not detached stays recorded attached.
                EXPECT_TRUE(x.attached && a.holds(x.dev, x.log))
                    << x.log << ": driver and file disagree after " << c.text();
            }
            // A volume that the driver kept is missing from the clean run's bindings and is added
            // back.
            if (a.holds(x.dev, x.log)) expected.insert({x.dev, x.log});
        }
        // Counted once for the call, however many records of the device it marked.
        if (failed_query) ++exceptions_[failed_query_marks_detached];
    }
    EXPECT_EQ(bindings(a.driver), expected) << "the driver holds\n" << describe(a.driver);
}

// What the killed run left: the calls before n, and nothing else.
bool sweep_invariants::judge_crash(std::size_t n, const world& a) const {
    EXPECT_TRUE(a.has_config && a.parses) << a.config;
    if (!a.has_config || !a.parses) return false;
    const landmarks& l = points_.marks();
    // The call the run is killed at has not taken effect. With the rename at call 40, a crash at
    // 40 must leave the old file and one at 41 the new one; 0 stands for no rename.
    const bool renamed = l.rename != 0 && n > l.rename;
    EXPECT_EQ(a.config, renamed ? clean_.after.config : clean_.before.config)
        << "the file after the crash is neither the old one nor the new one as due";
    EXPECT_EQ(a.names, points_.names_at(n)) << "left in /etc/kest: " << describe(a.names);
    // The backup has the old contents on both sides of the rename, so it is compared with the
    // state before the run even when the file is already new.
    if (a.has_backup) {
        EXPECT_EQ(a.backup, clean_.before.config) << "config.bak";
    }
    EXPECT_EQ(bindings(a.driver), points_.bindings_at(n)) << "the driver holds\n"
                                                          << describe(a.driver);
    // True even if an expectation above failed, because a file that parses still allows a recovery
    // to run.
    return true;
}

// Both loops are needed: the first finds a record whose flag is wrong, the second a volume the
// driver holds that no attached record leads to.
void expect_agreement(const world& a, const char* after) {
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

}  // namespace kest::test::sweep
