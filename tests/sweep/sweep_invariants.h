// What every disturbed run of a sweep must leave, judged against the
// undisturbed run.
//
// After a failed call: a status the command's rules give for the step that
// failed, a configuration file that is the old one or a complete new one,
// nothing else in /etc/kest but a lock whose release failed, and driver and
// file as the road's rules leave them: done as asked or not at all for one
// volume, one record or device apart for the walks. After a crash: the file
// old or new as the calls before the crash made it, and the names of
// /etc/kest and the driver's bindings exactly as those calls left them.
//
// The command's rules let a run do a few things that these invariants would
// otherwise call faults. Each such exception is named, checked exactly where
// it applies, and counted for the sweep's summary.
#pragma once

#include "tests/sweep/crash_points.h"
#include "tests/sweep/sweep_scenario.h"
#include "tests/support/sweep_root.h"
#include "tests/support/sweep_world.h"

#include <cstddef>
#include <map>
#include <set>
#include <string>

namespace kest::test::sweep {

class sweep_invariants {
public:
    sweep_invariants(const scenario& s, const undisturbed_run& clean, const crash_points& points)
        : s_(s), clean_(clean), points_(points) {}

    // The run r with call n failing left a.
    void judge_failure(std::size_t n, const sweep_run& r, const world& a);
    // The run killed at call n left a. False when the configuration file is
    // gone or does not parse, which leaves nothing to recover from.
    bool judge_crash(std::size_t n, const world& a) const;

    // How often each named exception applied.
    const std::map<std::string, int>& exceptions() const { return exceptions_; }

private:
    bool is_detach() const;
    std::set<int> allowed(std::size_t n) const;
    void expect_whole_file(const world& a) const;
    void judge_single(int status, const world& a) const;
    void judge_cluster(std::size_t n, int status, const world& a);
    void judge_walk(std::size_t n, int status, const world& a);

    const scenario& s_;
    const undisturbed_run& clean_;
    const crash_points& points_;
    std::map<std::string, int> exceptions_;
};

// Every record says attached exactly when the driver holds its volume on its
// device, and the driver holds nothing else; after names the run for messages.
void expect_agreement(const world& a, const char* after);

}  // namespace kest::test::sweep
