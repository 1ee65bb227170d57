// The simulated programs as tests run them: where they are built, and the
// environment they get on a simulated host.
#pragma once

#include <string>

#include "tests/support/process.h"

namespace kest::test {

// build/sim/bin/PROGRAM, and build/tests/PROGRAM for the test-only programs.
std::string sim_bin(const std::string& program);
std::string test_bin(const std::string& program);

// The changes of the environment for a simulated program on the host at root:
// KEST_SIMROOT names it; no fault variable and no locale reach the program
// unless env, which comes last and so wins, gives them.
env_list sim_environment(const std::string& root, const env_list& env = {});

}  // namespace kest::test
