/*
 * Brings a crashed host back into agreement by running commands on it and holding each run to a
 * prediction. recover first lets the probe clear leftover lock files, then makes the runs its
 * crash class calls for, and finally checks the state they reached. Each run goes through settle.
 * The runs build on one another: they share the host under root_ and the count in
 * backup_refusals_.
 */
#include "tests/sweep/sweep_recoveries.h"

#include "tests/sweep/sweep_invariants.h"
#include "tests/support/sweep_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace kest::test::sweep {

namespace fs = std::filesystem;

// One run of c from the state the host is in, compared with what the
// command's rules predict. A run stopped by a leftover backup is repeated
// once the harness has removed it: after the rename the backup holds the old
// contents, and putting it back would roll the file back behind the driver;
// before it, it is a second name of the file itself.
sweep_recoveries::settled sweep_recoveries::settle(const command& c, const char* why) {
    SCOPED_TRACE(std::string(why) + ": " + c.text());
    const world w = read_world(root_.path());
    // The prediction needs the state from before the run, so it is made first; the host is read
    // again afterwards for the comparison.
    const outcome e = predict(w, c, clean_.context);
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
        // The repeat finds no backup, so this recursion is expected to end after one step.
        EXPECT_FALSE(settle(c, "once config.bak is removed").predicted.refused_by_backup);
    }
    // After a refusal the caller still gets the refused run, not the repeat.
    return {e, r.result};
}

void sweep_recoveries::recover(crash_class cls, const world& crashed) {
    // The count belongs to one crash, so it starts again with every call.
    backup_refusals_ = 0;
    std::set<std::string> left = crashed.names;
    // The probe never writes, so it neither meets the backup nor clears it.
    left.erase("config.bak");
    if (!left.empty()) {
        if (s_.probe) {
            const settled probed = settle(*s_.probe, "a run that takes the lock and writes nothing");
            EXPECT_TRUE(probed.predicted.took_lock && !probed.predicted.refused_by_backup);
        } else {
            ADD_FAILURE() << "a crash left " << describe(left) << " and the scenario has no probe";
        }
    }
    switch (cls) {
        case crash_class::before_lock:
        case crash_class::no_change_yet: {
            // The same command behaves as its clean run.
            const settled again = settle(s_.run, "the command again");
            // Beyond the prediction checked in settle, the rerun must match the clean run itself,
            // down to its messages and the driver's full state rather than its bindings alone.
            EXPECT_EQ(again.got.exit_code, clean_.result.exit_code);
            EXPECT_EQ(again.got.err, clean_.result.err);
            const world a = read_world(root_.path());
            EXPECT_EQ(a.config, clean_.after.config);
            EXPECT_EQ(a.driver, clean_.after.driver) << describe(a.driver);
            break;
        }
        case crash_class::driver_ahead:
        case crash_class::backup_and_driver_ahead: {
            EXPECT_NE(bindings(crashed.driver), bindings(clean_.before.driver));
            const process_result first = settle(s_.run, "the command again").got;
            if (s_.run.kind == road::single_attach) {
                EXPECT_TRUE(first.exit_code == 0 && first.err.empty())
                    << "the attach again must end at once, the driver holding the volume";
            } else if (s_.run.kind == road::single_detach) {
                EXPECT_EQ(first.err,
                          error_line("kestdetach", "Kestrel Volume " + s_.run.volume +
                                                       " is not attached to any Kestrel device."));
            }
            // The optional is dereferenced without a test, so a scenario that can crash in this
            // class must supply an agreement run.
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
    // The backup is removed at its first refusal, so later writes pass and the count stays at 1.
    // If no run reached the write, it is 0 and this fails.
    EXPECT_EQ(backup_refusals_, crashed.has_backup ? 1 : 0)
        << "a leftover config.bak must stop exactly one write";

    const world a = read_world(root_.path());
    EXPECT_TRUE(a.names.empty()) << "left in /etc/kest after the recovery: " << describe(a.names);
    // No record follows a cluster attach, so agreement with the file cannot be asked for; the
    // clean run's bindings are the measure instead.
    if (is_cluster_device(s_.run.device)) {
        EXPECT_EQ(bindings(a.driver), bindings(clean_.after.driver))
            << "the cluster road again must converge";
        EXPECT_EQ(a.config, clean_.before.config);
        return;
    }
    expect_agreement(a, "the recovery");
}

}  // namespace kest::test::sweep
