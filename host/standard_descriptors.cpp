// A program started with descriptor 0, 1 or 2 closed would hand that number to
// the first file it opens: its messages to standard error would then land in
// the lock file, the trace or a log device. Every closed one is therefore put
// on /dev/null of the real machine before anything else is opened.
#include "host/host.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kest {

bool open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is the one just found closed, since the
        // lower ones are open by now.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened == fd) continue;
        if (opened >= 0) ::close(opened);
        return false;
    }
    return true;
}

}  // namespace kest
