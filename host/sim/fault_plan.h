// Host-level faults and the call trace of a simulated program.
//
//   KEST_SIM_FAIL_AT=N[:ERRNO]  counted call N (from 1) fails with ERRNO (a name,
//                               default EIO) and has no effect;
//   KEST_SIM_CRASH_AT=N         the process kills itself with SIGKILL at call N,
//                               before the call takes effect;
//   KEST_SIM_TRACE=FILE         FILE (a real path, created anew) gets one line per
//                               counted call: N TAB OPERATION TAB PATH-OR-FD TAB
//                               DETAIL TAB RESULT.
//
// Only calls that the system's own code makes through host() are counted; the
// simulated host's own bookkeeping calls the system directly and is not.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "host/host.h"
#include "host/sim/unique_fd.h"

namespace kest::sim {

inline constexpr const char* fail_at_variable = "KEST_SIM_FAIL_AT";
inline constexpr const char* crash_at_variable = "KEST_SIM_CRASH_AT";
inline constexpr const char* trace_variable = "KEST_SIM_TRACE";

struct fault_plan {
    std::uint64_t fail_at = 0;  // 0: no call fails
    int fail_errno = EIO;
    std::uint64_t crash_at = 0;  // 0: no crash
    std::string trace_path;      // empty: no trace
};

// Parses the variables' values (null for an unset one); false with a message
// for a malformed value.
bool parse_fault_plan(const char* fail_at, const char* crash_at, const char* trace,
                      fault_plan* plan, std::string* error);

// Parses the variables from the environment and removes them from it, so that
// no child inherits them; false with a message for a malformed value.
bool take_fault_plan(fault_plan* plan, std::string* error);

class counted_call;

// Numbers the counted calls of a process and applies the plan to them.
class call_counter {
public:
    explicit call_counter(fault_plan plan);

    // Why the trace file could not be created; empty when all is well.
    const std::string& trace_error() const { return trace_error_; }
    std::uint64_t count() const { return count_; }

    // Starts the next counted call. At the crash call this does not return.
    counted_call begin(std::string_view operation, std::string_view target,
                       std::string_view detail = {});

private:
    friend class counted_call;
    void trace(std::uint64_t number, std::string_view operation, std::string_view target,
               std::string_view detail, std::string_view result);

    fault_plan plan_;
    std::uint64_t count_ = 0;
    unique_fd trace_fd_;
    std::string trace_error_;
};

// One counted call in progress; each path through a host operation ends it once
// with refuse() or finish().
class counted_call {
public:
    // Whether the plan makes this call fail; the operation must then do nothing
    // but return refuse(...).
    bool injected() const { return injected_errno_ != 0; }
    int injected_errno() const { return injected_errno_; }

    // Ends an injected failure: traced, errno set, failure returned.
    template <class T>
    T refuse(T failure) {
        end(errno_name(injected_errno_));
        errno = injected_errno_;
        return failure;
    }

    // Ends a call with an integer result; a negative one is traced as errno's name.
    template <class T>
        requires std::is_integral_v<T>
    T finish(T result) {
        int saved = errno;
        end(result < 0 ? errno_name(saved) : std::to_string(result));
        errno = saved;
        return result;
    }

    // Ends a call with a result of another kind: ok_text when it succeeded,
    // errno's name otherwise.
    void finish_as(bool ok, std::string_view ok_text) {
        int saved = errno;
        end(ok ? std::string(ok_text) : errno_name(saved));
        errno = saved;
    }

private:
    friend class call_counter;
    counted_call(call_counter* counter, std::uint64_t number, std::string_view operation,
                 std::string_view target, std::string_view detail, int injected_errno)
        : counter_(counter), number_(number), operation_(operation), target_(target),
          detail_(detail), injected_errno_(injected_errno) {}
    void end(std::string_view result) {
        counter_->trace(number_, operation_, target_, detail_, result);
    }

    call_counter* counter_;
    std::uint64_t number_;
    std::string operation_;
    std::string target_;
    std::string detail_;
    int injected_errno_;
};

}  // namespace kest::sim
