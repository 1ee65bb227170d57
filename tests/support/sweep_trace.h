// The calls of a KEST_SIM_TRACE file, for sweeps that fail or end a run at
// each of them: every call with the node it acted on, found by operation and
// path (never by its number, which changes whenever the road does).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kest::test::sweep {

struct traced_call {
    std::size_t n = 0;   // from 1, as KEST_SIM_FAIL_AT and KEST_SIM_CRASH_AT count
    std::string op;      // stat, open, ioctl, run, ...
    std::string target;  // a path, or a descriptor for the calls made on one
    std::string detail;  // flags, byte count, request name, second path, argv
    std::string result;  // a value or an errno name
    // What the call acted on: the target itself, or for a call on a descriptor
    // the path that the descriptor was opened on ("" when the trace does not
    // say).
    std::string node;

    bool succeeded() const;
    // "op target detail -> result", for messages.
    std::string text() const;
};

using trace = std::vector<traced_call>;

// The calls of a trace file's text, in order; lines that are no call (fewer
// than five tab-separated fields) are left out.
trace read_trace(const std::string& text);

// Whether text matches pattern, in which '#' stands for one or more digits
// and a final '*' for any rest.
bool like(std::string_view text, std::string_view pattern);

// The number of the first (last) call from `from` on (up to `to`) whose
// operation is op and whose node matches pattern; 0 when there is none.
std::size_t first_call(const trace& calls, std::string_view op, std::string_view pattern,
                       std::size_t from = 1);
std::size_t last_call(const trace& calls, std::string_view op, std::string_view pattern,
                      std::size_t to = static_cast<std::size_t>(-1));

// The same, asking also that the call's detail match detail_pattern.
std::size_t first_call_with(const trace& calls, std::string_view op, std::string_view pattern,
                            std::string_view detail_pattern, std::size_t from = 1);

}  // namespace kest::test::sweep
