// Running a program of the simulated host: the program at simulated path P is
// the real file R/P; it runs with KEST_SIMROOT naming R and without the fault
// variables, whatever the caller's environment holds.
#pragma once

#include "host/host.h"

namespace kest::sim {

class sim_root;

// Runs child and waits for it: 0 with the result, or -1 with errno when the
// program could not be started (the errno of its failed exec included).
int run_child(const sim_root& root, const child_spec& child, child_result* result);

}  // namespace kest::sim
