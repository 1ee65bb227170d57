// kestsim journal: prints the journal.
#include <cstdio>
#include <vector>

#include "host/sim/journal.h"
#include "tools/kestsim_verbs.h"

namespace kestsim {

// Reads the whole journal of the call's root into memory before printing, so a failed read prints
// no journal line, and a failed flush of standard output fails the verb.
int verb_journal(const verb_call& call) {
    std::vector<std::string> lines;
    std::string error;
    if (!kest::sim::journal_lines(*call.root, &lines, &error)) {
        complain(error);
        return status_failed;
    }
    for (const auto& line : lines) std::printf("%s\n", line.c_str());
    return std::fflush(stdout) == 0 ? status_ok : status_failed;
}

}  // namespace kestsim
