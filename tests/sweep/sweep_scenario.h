// A scenario of the failure sweep, and what its undisturbed run did: the two
// things every classification, check and recovery of the sweep starts from.
#pragma once

#include "tests/support/command_host.h"
#include "tests/support/process.h"
#include "tests/support/sweep_model.h"
#include "tests/support/sweep_trace.h"
#include "tests/support/sweep_world.h"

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

// The scenario's command run once on the prepared host, undisturbed.
struct undisturbed_run {
    process_result result;
    world before, after;
    trace calls;  // its host calls, from 1 as the fault variables count them
    // What the model needs besides the state: the scenario's dirty volumes
    // and the header the writer put before the records.
    model_context context;
};

}  // namespace kest::test::sweep
