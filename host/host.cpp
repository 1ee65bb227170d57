#include "host/host.h"

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

namespace {
kest::host* current_host = nullptr;
}

namespace kest {

void set_host(host* h) { current_host = h; }

bool child_result::exited() const { return WIFEXITED(wait_status); }
int child_result::exit_code() const { return WEXITSTATUS(wait_status); }
bool child_result::signalled() const { return WIFSIGNALED(wait_status); }

}  // namespace kest

kest::host& host() {
    if (current_host == nullptr) {
        // A program that forgot install_host() is a build fault, not a user error.
        std::fputs("kestrel: no host installed\n", stderr);
        std::abort();
    }
    return *current_host;
}
