// The runs that recover from a crash of the swept command, as the class of
// the crash calls for:
//
// - before the lock, or once the work is on disk: the command (or the
//   agreement run) again;
// - inside the lock before the driver's change: the command again behaves
//   as its clean run;
// - the driver changed, the file not yet: the command again answers as for
//   work already done, and the agreement run brings driver and file
//   together;
// - the new file in place, config.bak left: the first run that reaches the
//   write is refused by the backup, which the harness then removes.
//
// Every recovery run is compared with what the command's rules predict for
// the state it found; at the end nothing is left in /etc/kest and driver and
// file agree.
#pragma once

#include "tests/sweep/crash_points.h"
#include "tests/sweep/sweep_scenario.h"
#include "tests/support/sweep_root.h"
#include "tests/support/sweep_world.h"

namespace kest::test::sweep {

class sweep_recoveries {
public:
    sweep_recoveries(const scenario& s, const undisturbed_run& clean, const sweep_root& root)
        : s_(s), clean_(clean), root_(root) {}

    // Recovers the host from the state crashed that a crash of class cls left.
    void recover(crash_class cls, const world& crashed);

private:
    struct settled {
        outcome predicted;
        process_result got;
    };
    settled settle(const command& c, const char* why);

    const scenario& s_;
    const undisturbed_run& clean_;
    const sweep_root& root_;
    int backup_refusals_ = 0;
};

}  // namespace kest::test::sweep
