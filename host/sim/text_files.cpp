#include "host/sim/text_files.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/sim/state_text.h"
#include "host/sim/unique_fd.h"

namespace kest::sim {

bool read_text_file(const std::string& path, std::string* text, std::string* error,
                    bool missing_ok, std::size_t max_bytes) {
    text->clear();
    unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT && missing_ok) return true;
        if (error) *error = "cannot open " + path + ": " + error_text(errno);
        return false;
    }
    const std::string too_large =
        path + " is larger than " + std::to_string(max_bytes) + " bytes: not a file this host reads";
    struct stat st;
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0 &&
        static_cast<std::uint64_t>(st.st_size) > max_bytes) {
        if (error) *error = too_large;
        return false;
    }
    // The size is checked again while reading: the file need not be a regular
    // one, or may grow meanwhile.
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (error) *error = "cannot read " + path + ": " + error_text(errno);
            return false;
        }
        if (n == 0) return true;
        if (static_cast<std::size_t>(n) > max_bytes - text->size()) {
            text->clear();
            if (error) *error = too_large;
            return false;
        }
        text->append(buf, static_cast<std::size_t>(n));
    }
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool replace_text_file(const std::string& path, std::string_view text, std::string* error) {
    // The temporary name carries the pid so that concurrent writers (each under
    // its own lock, but a stale temporary may remain after a crash) never share one.
    std::string temp = path + ".tmp." + std::to_string(::getpid());
    unique_fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        if (error) *error = "cannot create " + temp + ": " + error_text(errno);
        return false;
    }
    // No fsync: the rename already keeps the file whole across a crash of the
    // process, which is what a simulated host must survive; the real machine
    // going down is not simulated.
    if (!write_all(fd.get(), text)) {
        int err = errno;
        ::unlink(temp.c_str());
        if (error) *error = "cannot write " + temp + ": " + error_text(err);
        return false;
    }
    fd.reset();
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        if (error) *error = "cannot rename " + temp + " to " + path + ": " + error_text(err);
        return false;
    }
    return true;
}

}  // namespace kest::sim
