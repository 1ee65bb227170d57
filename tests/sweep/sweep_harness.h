// The failure sweep of kestattach and kestdetach on the simulated host.
//
// A scenario is a host set up once and a command. The sweep traces one
// undisturbed run of the command and then, for every host call N of that
// run, runs the command again on a fresh copy of the host three ways: with
// call N failing with EIO, with it failing with ENOSPC where it writes, and
// killed at it. After each failed call it checks what every run must leave
// (a configuration file that is the old one or a complete new one, nothing
// else in /etc/kest, a status the command's rules give for the step that
// failed, driver and file in agreement after success unless an exception
// named below applies). After each crash it classifies N by what the run had
// done by then and runs the recovery that class calls for, comparing every
// recovery run with what the command's rules predict for the state the crash
// left.
#pragma once

#include "tests/support/command_host.h"
#include "tests/support/sweep_model.h"

#include <functional>
#include <optional>
#include <set>
#include <string>

namespace kest::test::sweep {

using command_host = kest::test::command::host;

struct scenario {
    std::string name;
    command run;  // the command swept
    // Sets up the host on which every run starts.
    std::function<void(const command_host&)> prepare;
    // The run that brings driver and file back into agreement after a crash
    // between the driver's change and the file's (kestattach -a on attach
    // roads, kestattach -r -a on detach roads); none where the driver never
    // changes.
    std::optional<command> agreement;
    // A run that reaches the configuration write without changing what the
    // driver holds, for the roads whose own command stops before the write on
    // a rerun (the single roads, which find the work already done).
    std::optional<command> writer;
    // A run that takes the lock and ends without writing (a volume the file
    // does not bind): the first run after a crash that left the lock, a new
    // file or a private lock file, to show that taking the lock clears them.
    std::optional<command> probe;
    // Volumes whose super blocks say dirty (the command refuses them).
    std::set<std::string> dirty;
    int clean_status = 0;
};

// Runs the whole sweep of a scenario: every call failed, every call crashed.
// Prints one summary line on standard output.
void run_sweep(const scenario& s);

}  // namespace kest::test::sweep
