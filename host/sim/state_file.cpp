/*
 * Reads, replaces and locks small text files, and codes the fields of their lines. A replacement
 * is written to a temporary file and renamed into place, so a reader that opens the path gets the
 * old text or the new one, never a part. Escaped fields hold no blanks, which lets split_fields
 * cut a line at blanks before unescape_text restores each field. Reading and replacing take no
 * lock themselves, so a change based on what was read needs a state_lock held across both.
 */
#include "host/sim/state_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kest::sim {

// other gives up its descriptor before the one held here is closed, so a descriptor never has two
// owners.
unique_fd& unique_fd::operator=(unique_fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

int unique_fd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

// fd must not be the descriptor already held: it would be closed and its number kept.
void unique_fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

std::string error_text(int err) { return std::strerror(err); }

// A missing file that is allowed reads as empty text, so the caller cannot tell it from an empty
// one. After a read error *text may hold the part read so far and must not be used.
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
        path + " is larger than " + std::to_string(max_bytes) + " bytes: not a state file of this host";
    struct stat st;
    // This early check only spares reading a file that is plainly too large; a failed fstat is
    // left for the read loop to deal with.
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
        // The text never exceeds max_bytes, so the subtraction cannot wrap. With a limit of 10000,
        // a first read of 8192 leaves 1808, and a second read of 1809 is refused.
        if (static_cast<std::size_t>(n) > max_bytes - text->size()) {
            text->clear();
            if (error) *error = too_large;
            return false;
        }
        text->append(buf, static_cast<std::size_t>(n));
    }
}

// A write may take only part of the text, so the rest is offered again. On failure errno is left
// for the caller, and what was already written stays in the file.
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
    // O_TRUNC empties a temporary left by an earlier process that had the same pid.
    unique_fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        if (error) *error = "cannot create " + temp + ": " + error_text(errno);
        return false;
    }
    // No fsync: the rename already keeps the file whole across a crash of the
    // process, which is what a simulated host must survive; the real machine
    // going down is not simulated.
    if (!write_all(fd.get(), text)) {
        // Saved first, because unlink may change errno before the message is made.
        int err = errno;
        ::unlink(temp.c_str());
        if (error) *error = "cannot write " + temp + ": " + error_text(err);
        return false;
    }
    fd.reset();
    // rename swaps the file in one step but works only within one file system, which is why the
    // temporary sits in the same directory.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        if (error) *error = "cannot rename " + temp + " to " + path + ": " + error_text(err);
        return false;
    }
    return true;
}

// Waits as long as another holder keeps the lock. Taking the same path again while this object
// holds it would wait forever, since flock treats the two opens as separate holders.
bool state_lock::acquire(const std::string& lock_path, std::string* error) {
    unique_fd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        if (error) *error = "cannot open " + lock_path + ": " + error_text(errno);
        return false;
    }
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        if (error) *error = "cannot lock " + lock_path + ": " + error_text(errno);
        return false;
    }
    // Kept only once locked, as the lock lasts while the descriptor is open. A lock held here
    // before is released by this assignment.
    fd_ = std::move(fd);
    return true;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// Turns blanks, control bytes, bytes from 0x7f up, "%" and the specials into "%" and two hex
// digits: "a b%" becomes "a%20b%25". Empty text stays empty, and split_fields would not return it
// as a field.
std::string escape_text(std::string_view text, std::string_view specials) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // As a signed char, a byte from 0x80 up could be negative and index outside digits.
        const auto c = static_cast<unsigned char>(ch);
        if (c > ' ' && c < 0x7f && c != '%' && specials.find(ch) == std::string_view::npos) {
            out += ch;
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xf];
        }
    }
    return out;
}

bool unescape_text(std::string_view text, std::string* out) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            result += text[i];
            continue;
        }
        // Both digits must be there: "%41" passes with 2 < 3, "%4" fails with 2 >= 2. *out is
        // untouched on failure.
        if (i + 2 >= text.size()) return false;
        const int hi = hex_value(text[i + 1]);
        const int lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        result += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    *out = std::move(result);
    return true;
}

std::vector<std::string> split_fields(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        // Blanks at the end of the line leave start at the end too, and must not add an empty
        // field.
        if (i > start) fields.emplace_back(line.substr(start, i - start));
    }
    return fields;
}

// Takes digits only, with no sign or blanks, and sets *value only on success.
bool parse_decimal(std::string_view text, std::uint64_t max, std::uint64_t* value) {
    if (text.empty()) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so v cannot overflow. With max 255 and v 25, digit 5 passes
        // since 250 / 10 is 25, but digit 6 fails since 249 / 10 is 24. The first test keeps max -
        // digit from wrapping when max is below 9.
        if (digit > max || v > (max - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

}  // namespace kest::sim
