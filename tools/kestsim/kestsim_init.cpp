// kestsim init: makes KEST_SIMROOT a new host, linking the substitute tools
// from the directory that holds kestsim itself.
#include <climits>
#include <unistd.h>

#include "host/sim/init_root.h"
#include "host/sim/sim_root.h"
#include "tools/kestsim/kestsim_verbs.h"

namespace kestsim {

int verb_init(const verb_call& call) {
    if (call.root_dir.empty()) {
        complain(std::string(kest::sim::root_variable) + " is not set: it names the host to make");
        return status_failed;
    }
    char exe[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        complain("cannot find the directory of the kestsim program");
        return status_failed;
    }
    std::string bin_dir(exe, static_cast<std::size_t>(n));
    std::size_t slash = bin_dir.rfind('/');
    bin_dir.resize(slash == 0 || slash == std::string::npos ? 1 : slash);
    std::string error;
    if (!kest::sim::init_root(call.root_dir, bin_dir, &error)) {
        complain(error);
        return status_failed;
    }
    return status_ok;
}

}  // namespace kestsim
