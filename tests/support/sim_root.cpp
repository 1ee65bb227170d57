/*
 * Sets up a simulated host in a temporary directory and starts programs on it. The constructor has
 * kestsim lay out the root through the same run() that later calls use; run() itself doesn't judge
 * the exit code, while the constructor and kestsim() expect 0.
 */
#include "tests/support/sim_root.h"

#include <gtest/gtest.h>

namespace kest::test {

std::string sim_bin(const std::string& program) {
    return std::string(KEST_SIM_BIN_DIR) + "/" + program;
}

std::string test_bin(const std::string& program) {
    return std::string(KEST_BINARY_DIR) + "/tests/" + program;
}

sim_root::sim_root() {
    process_result r = run("kestsim", {"init"});
    EXPECT_EQ(r.exit_code, 0) << "kestsim init failed: " << r.err;
}

process_result sim_root::run(const std::string& program, const std::vector<std::string>& args,
                             const env_list& env, const std::string& argv0) const {
    env_list full = {{"KEST_SIMROOT", path()},
                     {"KEST_SIM_FAIL_AT", ""},
                     {"KEST_SIM_CRASH_AT", ""},
                     {"KEST_SIM_TRACE", ""},
                     {"LC_ALL", ""},
                     {"LC_MESSAGES", ""},
                     {"LANG", ""}};
    for (const auto& e : env) full.push_back(e);
    // A name with a slash is taken as a path and used as it stands; a bare kestsim becomes
    // KEST_SIM_BIN_DIR/kestsim.
    const std::string path = program.find('/') != std::string::npos ? program : sim_bin(program);
    return run_process(path, args, full, argv0);
}

process_result sim_root::kestsim(const std::vector<std::string>& args) const {
    process_result r = run("kestsim", args);
    EXPECT_EQ(r.exit_code, 0) << "kestsim failed: " << r.err;
    return r;
}

}  // namespace kest::test
