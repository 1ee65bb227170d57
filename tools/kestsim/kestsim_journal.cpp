// kestsim journal: prints the journal.
#include <cstdio>
#include <string>

#include "host/sim/journal.h"
#include "tools/kestsim/kestsim_verbs.h"

namespace kestsim {

int verb_journal(const verb_call& call) {
    // Streamed, so that a journal of any length prints in constant memory.
    std::string error;
    if (!kest::sim::journal_print(*call.root, stdout, &error)) {
        complain(error);
        return status_failed;
    }
    return std::fflush(stdout) == 0 ? status_ok : status_failed;
}

}  // namespace kestsim
