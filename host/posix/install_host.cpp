#include "host/posix/posix_host.h"

#include <cstdlib>

namespace kest {

void install_host(int, char**) {
    // Nothing can be said about it: standard error may be the descriptor
    // that could not be opened.
    if (!open_standard_descriptors()) std::exit(1);
    static posix_host the_host;
    set_host(&the_host);
}

}  // namespace kest
