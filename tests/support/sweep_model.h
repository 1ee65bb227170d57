// What an undisturbed run of kestattach or kestdetach does from a given state
// of the simulated host: its status, its messages and the state it leaves.
// A sweep compares every run it makes after a crash with this prediction, so
// that what a recovery run answers is checked against the command's rules for
// the state the crash left, not against a recorded result.
//
// The prediction covers the roads a sweep runs: one volume attached or
// detached, the attach-all and detach-all walks, and the cluster road; and
// the states those roads leave: leftovers of the configuration directory, a
// driver that holds more or fewer volumes than the file says, a device
// defined without volumes. Volume-manager tags are not predicted.
#pragma once

#include "tests/support/sweep_world.h"

#include <set>
#include <string>
#include <vector>

namespace kest::test::sweep {

enum class road {
    single_attach,
    single_detach,
    attach_all,
    detach_all,
};

struct command {
    road kind = road::single_attach;
    std::vector<std::string> args;  // after the program's name
    bool recover = false;           // -r with -a
    std::string volume;             // raw path of the volume (single roads)
    std::string device;             // full path of a log device named on the line, or ""

    std::string program() const;  // kestattach or kestdetach
    std::string text() const;     // the command line, for messages
};

struct model_context {
    std::vector<std::string> header;  // the lines the writer puts before the records
    std::set<std::string> dirty;      // volumes whose super blocks say dirty
};

struct outcome {
    int status = 0;
    std::string err;  // standard error, whole
    world after;
    bool took_lock = false;
    bool refused_by_backup = false;  // the write stopped at a leftover config.bak
};

outcome predict(const world& before, const command& c, const model_context& context);

// How a run's result differs from the prediction, one paragraph per
// difference; empty when it does not.
std::string differences(const outcome& expected, int status, const std::string& err,
                        const world& actual);

// The message line the command prints for a catalogue message's text.
std::string error_line(const std::string& program, const std::string& text);

// Whether a log device path names a cluster log device.
bool is_cluster_device(const std::string& path);

}  // namespace kest::test::sweep
