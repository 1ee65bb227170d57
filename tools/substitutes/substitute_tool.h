// What every substitute tool of the simulated host does first and how it fails:
// it installs the simulated host, journals its run as the caller named it, and
// reports a refusal on standard error with status 1.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/host.h"
#include "host/sim/journal.h"
#include "host/sim/sim_host.h"
#include "host/sim/state_text.h"

namespace kest::sim {

inline constexpr int tool_ok = 0;
inline constexpr int tool_failed = 1;

inline int tool_fail(const char* tool, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", tool, text.c_str());
    return tool_failed;
}

// The root of the host the tool runs on; a run that cannot be journaled ends here.
inline const sim_root& start_tool(const char* tool, int argc, char** argv) {
    install_host(argc, argv);
    const sim_root& root = static_cast<sim_host&>(::host()).root();
    if (!journal_run(root, argc, argv)) {
        std::exit(tool_fail(tool, "cannot write the journal: " + error_text(errno)));
    }
    return root;
}

}  // namespace kest::sim
