/*
 * Starts a program of the simulated host from its real file, with a copy of the caller's
 * environment in which the simulator's own variables are dropped and the root is set afresh.
 */
#include "host/sim/child_run.h"

#include <cstring>
#include <string>
#include <vector>

#include "host/run_program.h"
#include "host/sim/fault_plan.h"
#include "host/sim/sim_root.h"

extern char** environ;

namespace kest::sim {
namespace {

bool names_variable(const char* entry, const char* name) {
    std::size_t n = std::strlen(name);
    // The '=' test keeps apart a longer name with the same start: KEST_SIM_TRACE does not match an
    // entry KEST_SIM_TRACE2=x.
    return std::strncmp(entry, name, n) == 0 && entry[n] == '=';
}

std::vector<std::string> child_environment(const sim_root& root) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (names_variable(*e, root_variable) || names_variable(*e, fail_at_variable) ||
            names_variable(*e, crash_at_variable) || names_variable(*e, trace_variable)) {
            continue;
        }
        env.emplace_back(*e);
    }
    env.push_back(std::string(root_variable) + "=" + root.dir());
    return env;
}

}  // namespace

int run_child(const sim_root& root, const child_spec& child, child_result* result) {
    std::vector<std::string> env = child_environment(root);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    // envp points into the strings of env, so env must stay unchanged until run_program returns;
    // the null entry ends the list.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    return run_program(child, root.real(child.path), envp.data(), result);
}

}  // namespace kest::sim
