/*
 * Runs the simulated programs as processes against one temporary root. The constructor prepares
 * that root with kestsim before a test can use it, and each later call passes the same root
 * through the environment.
 */
#include "tests/support/fresh_host.h"

#include <gtest/gtest.h>

namespace kest::test {
namespace {

std::string program_path(const std::string& program) {
    // A plain name such as "kestsim" is looked up by sim_bin; one with a slash, such as "./tool",
    // is used unchanged.
    return program.find('/') != std::string::npos ? program : sim_bin(program);
}

}  // namespace

fresh_host::fresh_host() {
    process_result r = run("kestsim", {"init"});
    // An ASSERT would not compile here, as it returns from the function and constructors cannot do
    // that.
    EXPECT_EQ(r.exit_code, 0) << "kestsim init failed: " << r.err;
}

process_result fresh_host::run(const std::string& program, const std::vector<std::string>& args,
                               const env_list& env, const std::string& argv0) const {
    return run_process(program_path(program), args, sim_environment(path(), env), argv0);
}

pid_t fresh_host::start(const std::string& program, const std::vector<std::string>& args,
                        const env_list& env, const std::string& argv0, const std::string& out_file,
                        const std::string& err_file) const {
    return start_process(program_path(program), args, sim_environment(path(), env), argv0, out_file,
                         err_file);
}

process_result fresh_host::kestsim(const std::vector<std::string>& args) const {
    process_result r = run("kestsim", args);
    EXPECT_EQ(r.exit_code, 0) << "kestsim failed: " << r.err;
    return r;
}

}  // namespace kest::test
