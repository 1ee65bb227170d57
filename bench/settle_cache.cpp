// Settles the page cache of a file alike before each timed run: its dirty
// pages are written, all its pages dropped, and the file read once in order
// in 1 MiB reads.
//
//   settle_cache FILE
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: settle_cache FILE\n", stderr);
        return 2;
    }
    const int fd = ::open(argv[1], O_RDONLY);
    if (fd < 0 || ::fdatasync(fd) != 0 || ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) {
        std::fprintf(stderr, "settle_cache: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::vector<char> buf(1 << 20);
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) {
    }
    if (n < 0) {
        std::fprintf(stderr, "settle_cache: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    ::close(fd);
    return 0;
}
