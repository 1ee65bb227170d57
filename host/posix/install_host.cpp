#include "host/posix/posix_host.h"

namespace kest {

void install_host(int, char**) {
    static posix_host the_host;
    set_host(&the_host);
}

}  // namespace kest
