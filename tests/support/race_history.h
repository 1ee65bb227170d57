// The check of a race's history, one volume at a time: were the states that
// runs saw and left possible under some order of the runs that agrees with
// when each of them ran?
//
// A run's effect or sight happened at one instant that the test cannot see,
// somewhere in its span (from before its process was made until after it was
// reaped). Two runs are known to be ordered only when their spans do not
// overlap. The check is necessary, not sufficient: each window between two
// facts of a volume is judged on its own, so a bulk change that could explain
// one window may be counted again for the next. It never condemns a history
// that some order of the runs allows.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kest::test::race {

// Monotonic nanoseconds, both ends included.
struct span {
    long long from = 0;
    long long to = 0;
};

// A run that set every volume to one state at some instant of its span.
struct bulk_change {
    span when;
    bool attached = false;
};

// A volume's state at some instant of a span: either seen there, or just made
// so by the volume's owner itself (which needs no explaining). Facts of one
// volume come in the order of their instants; facts that share a span are
// ordered as given.
struct fact {
    span when;
    bool attached = false;
    bool own_change = false;
};

struct verdict {
    // The first fact that no order of the runs explains, described; empty
    // when every fact has an explanation.
    std::string contradiction;
    // Windows in which exactly one state was possible (the sight was checked
    // exactly), and those in which both were (the order of overlapping runs
    // decided, and the check could only accept).
    std::size_t exact = 0;
    std::size_t open = 0;
};

// The states that the volume may have at an instant of `at`, given its state
// at an instant of a.when before it and the bulk changes: [0] not attached
// possible, [1] attached possible.
struct states {
    bool possible[2] = {false, false};
};
states possible_states(const fact& a, const span& at, const std::vector<bulk_change>& bulk);

// Judges every fact that is not an own change against the fact before it.
verdict check_volume(const std::vector<fact>& facts, const std::vector<bulk_change>& bulk);

}  // namespace kest::test::race
