// The failure sweep of kestattach and kestdetach on the simulated host.
//
// A scenario is a host set up once and a command. The sweep traces one
// undisturbed run of the command and then, for every host call N of that
// run, runs the command again on a fresh copy of the host three ways: with
// call N failing with EIO, with it failing with ENOSPC where it writes, and
// killed at it. After each failed call it checks what every run must leave
// (sweep_invariants.h: a configuration file that is the old one or a complete
// new one, nothing else in /etc/kest, a status the command's rules give for
// the step that failed, driver and file in agreement after success unless a
// named exception applies). After each crash it classifies N by what the run
// had done by then (crash_points.h) and runs the recovery that class calls
// for (sweep_recoveries.h), comparing every recovery run with what the
// command's rules predict for the state the crash left.
#pragma once

#include "tests/sweep/sweep_scenario.h"

namespace kest::test::sweep {

// Runs the whole sweep of a scenario: every call failed, every call crashed.
// Prints one summary line on standard output.
void run_sweep(const scenario& s);

}  // namespace kest::test::sweep
