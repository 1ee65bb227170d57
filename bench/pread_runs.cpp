// The floor for any reader of a file laid out in extents: one positioned read
// per extent, straight from a run list, and the bytes written to standard
// output a buffer at a time, as zrfsdump cat writes them.
//
//   pread_runs IMAGE RUNLIST
//
// RUNLIST is what make_zrfs_image writes: per run, its byte offset in IMAGE
// and its length, two native 64-bit words. The buffer is 1 MiB, or the largest
// run when that is longer, and page-aligned.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "pread_runs: %s: %s\n", what, std::strerror(errno));
    return 1;
}

bool write_all(const unsigned char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(1, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: pread_runs IMAGE RUNLIST\n", stderr);
        return 2;
    }
    const int list = ::open(argv[2], O_RDONLY);
    struct stat st {};
    if (list < 0 || ::fstat(list, &st) != 0) return fail(argv[2]);
    std::vector<std::uint64_t> runs(static_cast<std::size_t>(st.st_size) / sizeof(std::uint64_t));
    const std::size_t list_bytes = runs.size() * sizeof(std::uint64_t);
    if (::read(list, runs.data(), list_bytes) != static_cast<ssize_t>(list_bytes)) return fail(argv[2]);
    ::close(list);

    std::uint64_t largest = 0;
    for (std::size_t k = 1; k < runs.size(); k += 2) largest = std::max(largest, runs[k]);
    const std::size_t size = std::max<std::size_t>(1 << 20, largest);
    auto* buf = static_cast<unsigned char*>(std::aligned_alloc(4096, (size + 4095) / 4096 * 4096));
    if (buf == nullptr) return fail("buffer");
    const int fd = ::open(argv[1], O_RDONLY);
    if (fd < 0) return fail(argv[1]);
    std::size_t fill = 0;
    for (std::size_t k = 0; k + 1 < runs.size(); k += 2) {
        const auto len = static_cast<std::size_t>(runs[k + 1]);
        if (fill + len > size) {
            if (!write_all(buf, fill)) return fail("standard output");
            fill = 0;
        }
        const ssize_t got = ::pread(fd, buf + fill, len, static_cast<off_t>(runs[k]));
        if (got != static_cast<ssize_t>(len)) {
            if (got >= 0) errno = EIO;
            return fail(argv[1]);
        }
        fill += len;
    }
    if (!write_all(buf, fill)) return fail("standard output");
    return 0;
}
