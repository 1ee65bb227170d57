// Running the system's programs as processes in tests.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kest::test {

struct process_result {
    int exit_code = -1;  // -1 when ended by a signal
    int signal = 0;      // the signal that ended it, else 0
    std::string out;
    std::string err;
};

// Changes to this process's environment for a child: NAME and its value, or
// no value to remove NAME. A later entry for a name wins over an earlier one.
using env_list = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Runs program with args (argv[0] is argv0, or the program path when empty),
// the environment of this process changed by env, stdin_text on its standard
// input, and cwd as its directory when given. Waits for it.
process_result run_process(const std::string& program, const std::vector<std::string>& args,
                           const env_list& env = {}, const std::string& argv0 = "",
                           const std::string& stdin_text = "", const std::string& cwd = "");

// Starts program as run_process does, with standard input on /dev/null and its
// two outputs in out_file and err_file (made or emptied), and returns at once
// with its process id, for a test that kills it or runs many at the same time.
// Throws when the process cannot be made.
pid_t start_process(const std::string& program, const std::vector<std::string>& args,
                    const env_list& env, const std::string& argv0, const std::string& out_file,
                    const std::string& err_file);

// Waits for a started process to end; its wait status.
int wait_process(pid_t pid);

// Waits for whichever child of this process ends first: its process id and
// wait status, or -1 (and status 0) when there is no child left.
std::pair<pid_t, int> wait_any_process();

// The id of a child that has ended and been waited for: it names no process
// (until the system hands the id out again).
pid_t ended_process_id();

}  // namespace kest::test
