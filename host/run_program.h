// Starting a real program and waiting for it, shared by every host that runs
// real programs (the posix host runs the path as given, the simulated host
// the file that the simulated path names, with its own environment).
#pragma once

#include "host/host.h"

namespace kest {

// Runs exec_path with child's argument vector (child.path when it is empty),
// streams and output limit, and envp as its environment; waits for it. 0 with
// the result, or -1 with errno when it could not be started (the errno of a
// failed exec included).
int run_program(const child_spec& child, const std::string& exec_path, char* const* envp,
                child_result* result);

}  // namespace kest
