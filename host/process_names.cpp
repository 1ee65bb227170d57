#include "host/process_names.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__sun)
#include <procfs.h>
#endif

namespace kest {
namespace {

#if defined(__linux__) || defined(__sun)
// Reads up to size bytes of a process file; false with errno. A file that is
// missing means the process is gone, unless the process file system itself is
// missing, when nothing can be told.
bool read_process_file(int pid, const char* file, void* buf, std::size_t size, std::size_t* got) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + file;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            struct stat st;
            errno = ::stat("/proc/self", &st) == 0 ? ESRCH : ENOSYS;
        }
        return false;
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, static_cast<char*>(buf) + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A process that ends while its file is read leaves ESRCH here.
            const int err = errno;
            ::close(fd);
            errno = err;
            return false;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    *got = done;
    return true;
}
#endif

}  // namespace

int read_process_name(int pid, std::string* name) {
    name->clear();
    if (pid <= 0) {
        errno = ESRCH;
        return -1;
    }
#if defined(__linux__)
    char text[64];
    std::size_t got = 0;
    if (!read_process_file(pid, "comm", text, sizeof text, &got)) return -1;
    while (got > 0 && (text[got - 1] == '\n' || text[got - 1] == '\0')) --got;
    name->assign(text, got);
    return 0;
#elif defined(__sun)
    psinfo_t info;
    std::size_t got = 0;
    if (!read_process_file(pid, "psinfo", &info, sizeof info, &got)) return -1;
    if (got != sizeof info) {
        errno = EIO;
        return -1;
    }
    name->assign(info.pr_fname, ::strnlen(info.pr_fname, sizeof info.pr_fname));
    return 0;
#else
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace kest
