/*
 * Makes a chosen call fail or kills the process at it, and can trace the counted calls.
 * take_fault_plan moves the settings out of the environment and parse_fault_plan checks them; a
 * call_counter built from the plan then numbers each begin() and compares the number with the
 * plan. The trace file is opened in the constructor, before any call is counted.
 */
#include "host/sim/fault_plan.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "host/sim/state_text.h"
#include "host/sim/text_files.h"

namespace kest::sim {
namespace {

// Call numbers beyond this are not a plausible count and are refused.
constexpr std::uint64_t max_call_number = 1000000000000ull;

// Accepts 1 up to max_call_number. The variable name serves only to word the message.
bool parse_call_number(const char* variable, std::string_view text, std::uint64_t* n,
                       std::string* error) {
    if (!parse_decimal(text, max_call_number, n) || *n == 0) {
        *error = std::string(variable) + "=" + std::string(text) +
                 ": the call number must be a positive decimal number";
        return false;
    }
    return true;
}

// Keeps a trace line one line with five fields whatever a path or text holds.
void append_field(std::string* line, std::string_view field) {
    // Tabs and newlines become "?", since they separate fields and lines. The unsigned copy lets
    // bytes of 0x80 and above through.
    for (char c : field) {
        unsigned char u = static_cast<unsigned char>(c);
        *line += u < ' ' || u == 0x7f ? '?' : c;
    }
}

}  // namespace

bool parse_fault_plan(const char* fail_at, const char* crash_at, const char* trace,
                      fault_plan* plan, std::string* error) {
    fault_plan p;
    if (fail_at != nullptr) {
        std::string_view text = fail_at;
        // The errno part is optional: "3" sets only the call number and keeps the plan's default
        // errno, while "3:ENOSPC" sets both. With no colon, substr takes the whole text.
        std::size_t colon = text.find(':');
        if (!parse_call_number(fail_at_variable, text.substr(0, colon), &p.fail_at, error)) {
            return false;
        }
        if (colon != std::string_view::npos) {
            std::string name(text.substr(colon + 1));
            p.fail_errno = errno_from_name(name);
            if (p.fail_errno <= 0) {
                *error = std::string(fail_at_variable) + "=" + std::string(text) + ": '" +
                         name + "' is not an errno name (such as EIO or ENOSPC)";
                return false;
            }
        }
    }
    if (crash_at != nullptr && !parse_call_number(crash_at_variable, crash_at, &p.crash_at, error)) {
        return false;
    }
    if (trace != nullptr) {
        // An empty value is an error here, whereas an unset variable just means no trace.
        if (*trace == '\0') {
            *error = std::string(trace_variable) + " is set but names no file";
            return false;
        }
        p.trace_path = trace;
    }
    *plan = std::move(p);
    return true;
}

// The variables are removed even when the plan turns out to be malformed, so a program started
// later does not inherit them.
bool take_fault_plan(fault_plan* plan, std::string* error) {
    auto value = [](const char* name) -> const char* { return std::getenv(name); };
    // Copied before unsetenv, which may release the strings getenv returned.
    auto copy = [&](const char* name, std::string* out) {
        const char* v = value(name);
        if (v != nullptr) *out = v;
        return v != nullptr;
    };
    std::string fail, crash, trace;
    bool has_fail = copy(fail_at_variable, &fail);
    bool has_crash = copy(crash_at_variable, &crash);
    bool has_trace = copy(trace_variable, &trace);
    ::unsetenv(fail_at_variable);
    ::unsetenv(crash_at_variable);
    ::unsetenv(trace_variable);
    // The flags keep an unset variable (null) distinct from an empty one, which the parser
    // refuses.
    return parse_fault_plan(has_fail ? fail.c_str() : nullptr, has_crash ? crash.c_str() : nullptr,
                            has_trace ? trace.c_str() : nullptr, plan, error);
}

// The body must use plan_, because plan has been moved from. O_TRUNC discards an earlier trace,
// and O_CLOEXEC closes the file in programs that are executed later.
call_counter::call_counter(fault_plan plan) : plan_(std::move(plan)) {
    if (plan_.trace_path.empty()) return;
    trace_fd_.reset(::open(plan_.trace_path.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644));
    if (!trace_fd_.valid()) {
        // A constructor has no result to return, so the failure is kept as text. Without a valid
        // descriptor, trace() writes nothing.
        trace_error_ = std::string(trace_variable) + "=" + plan_.trace_path +
                       ": cannot create the trace file: " + error_text(errno);
    }
}

counted_call call_counter::begin(std::string_view operation, std::string_view target,
                                 std::string_view detail) {
    std::uint64_t n = ++count_;
    if (n == plan_.crash_at) {
        // The line is written first because nothing runs after SIGKILL. If both settings name the
        // same call, the crash comes before the injected error.
        trace(n, operation, target, detail, "SIGKILL");
        ::kill(::getpid(), SIGKILL);
        for (;;) ::pause();
    }
    // The numbers must be equal, so the failure happens once: with fail_at 3, calls 1, 2 and 4 get
    // 0 and only call 3 gets fail_errno.
    int injected = n == plan_.fail_at ? plan_.fail_errno : 0;
    return counted_call(this, n, operation, target, detail, injected);
}

void call_counter::trace(std::uint64_t number, std::string_view operation,
                         std::string_view target, std::string_view detail,
                         std::string_view result) {
    if (!trace_fd_.valid()) return;
    // Writing the line may change errno, so it is put back afterwards and tracing does not hide
    // the errno the caller had.
    int saved = errno;
    std::string line = std::to_string(number);
    for (std::string_view field : {operation, target, detail, result}) {
        // A tab goes before each field even when the field is empty, so the columns keep their
        // places.
        line += '\t';
        append_field(&line, field);
    }
    line += '\n';
    write_all(trace_fd_.get(), line);
    errno = saved;
}

}  // namespace kest::sim
