// kestcheck's end-to-end tests: where a run of the commands is cut short (the
// call found in a trace of the same run on a host made the same way), what a
// check must leave as it was, and processes that a lock file can name.
#pragma once

#include "tests/support/command_host.h"
#include "tests/support/process.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kest::test::check {

struct traced_call {
    std::uint64_t number = 0;
    std::string operation, target, detail, result;
};

// The lines of a KEST_SIM_TRACE file.
std::vector<traced_call> parse_trace(const std::string& text);

// A call of a trace: its operation, and the beginnings of its target and
// detail (empty: any).
struct call_match {
    std::string operation;
    std::string target;
    std::string detail = "";
};

// The number of the first call that matches, or 0.
std::uint64_t find_call(const std::vector<traced_call>& calls, const call_match& match);

using preparer = std::function<void(const command::host&)>;

// The number of the call that matches in a run of program with args on a host
// that prepare makes, traced; 0 (and a failed test) when the run makes none.
std::uint64_t call_in_run(const preparer& prepare, const std::string& program,
                          const std::vector<std::string>& args, const call_match& match,
                          const env_list& env = {});

// Runs program with args on h, prepared by prepare, killed at the call that
// matches plus offset (1: the call after it, once the matched call took
// effect). Fails the test unless the run is killed there.
void cut_short(const command::host& h, const preparer& prepare, const std::string& program,
               const std::vector<std::string>& args, const call_match& match, int offset = 0);

// The same run, with the call that matches failing instead.
process_result fail_call(const command::host& h, const preparer& prepare, const std::string& program,
                         const std::vector<std::string>& args, const call_match& match);

// What a check must not change: every name under /etc/kest with its content,
// and the driver's devices and the volume records (kestsim status).
std::string lasting_state(const command::host& h);

// A process of the real machine, started and known to run under its own
// name once the constructor returns; killed and waited for at the end.
class running_process {
public:
    explicit running_process(const std::string& program, const std::vector<std::string>& args = {});
    ~running_process();
    running_process(const running_process&) = delete;
    running_process& operator=(const running_process&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
};

// A lock record (process id in the machine's order, command name) as bytes.
std::string lock_record(std::int32_t pid, const std::string& command);

}  // namespace kest::test::check
