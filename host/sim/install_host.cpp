// Start-up of every simulated program: closed standard descriptors are opened
// first, before the simulated host opens its trace or anything else; then the
// fault variables are taken from the environment (so that no child inherits
// them), the root is checked and the simulated host installed. Anything wrong
// ends the program before it runs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host.h"
#include "host/sim/fault_plan.h"
#include "host/sim/sim_host.h"

namespace kest {

void install_host(int argc, char** argv) {
    if (!open_standard_descriptors()) std::exit(1);
    const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "kestrel";
    if (const char* slash = std::strrchr(program, '/')) program = slash + 1;
    std::string error;
    sim::fault_plan plan;
    if (!sim::take_fault_plan(&plan, &error) ||
        !sim::install_from_environment(std::move(plan), &error)) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        std::exit(1);
    }
}

}  // namespace kest
