/*
 * Locates the built programs and prepares the environment that ties a child process to one
 * simulated root.
 */
#include "tests/support/sim_programs.h"

#include "host/sim/fault_plan.h"
#include "host/sim/sim_root.h"

namespace kest::test {

std::string sim_bin(const std::string& program) {
    return std::string(KEST_SIM_BIN_DIR) + "/" + program;
}

std::string test_bin(const std::string& program) {
    return std::string(KEST_BINARY_DIR) + "/tests/" + program;
}

env_list sim_environment(const std::string& root, const env_list& env) {
    env_list full = {{sim::root_variable, root},
                     {sim::fail_at_variable, std::nullopt},
                     {sim::crash_at_variable, std::nullopt},
                     {sim::trace_variable, std::nullopt},
                     {"LC_ALL", std::nullopt},
                     {"LC_MESSAGES", std::nullopt},
                     {"LANG", std::nullopt}};
    // The caller's entries go last because later ones win: LANG given in env is set in the child
    // despite its removal above.
    full.insert(full.end(), env.begin(), env.end());
    return full;
}

}  // namespace kest::test
