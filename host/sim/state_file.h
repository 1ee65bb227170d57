// Plain-text state files of the simulated host: a descriptor that closes itself,
// whole-file reads, atomic replacement (write a temporary file, then rename), an
// exclusive lock on a lock file, and the splitting of a record line into fields.
// These are the simulated host's own bookkeeping: they use the real system calls
// directly and are never counted or traced as host calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kest::sim {

class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
    unique_fd& operator=(unique_fd&& other) noexcept;
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// The largest state file the host reads whole: far beyond what a host of
// 262143 minors per major holds, and a bound on what a damaged or foreign
// file can make a process take.
inline constexpr std::size_t max_state_file_bytes = std::size_t{64} << 20;

// Reads the whole file, refusing one larger than max_bytes. A missing file
// reads as empty when missing_ok is set.
bool read_text_file(const std::string& path, std::string* text, std::string* error,
                    bool missing_ok = false, std::size_t max_bytes = max_state_file_bytes);

// Replaces the file's content atomically: readers see the old or the new text,
// never a mixture, even when the writer is killed half-way.
bool replace_text_file(const std::string& path, std::string_view text, std::string* error);

// Writes all of text to fd, retrying short writes; false with errno on failure.
bool write_all(int fd, std::string_view text);

// An exclusive flock on a lock file, held until destruction. Every read-change-
// rewrite of a state file shared between processes happens under one.
class state_lock {
public:
    state_lock() = default;
    bool acquire(const std::string& lock_path, std::string* error);

private:
    unique_fd fd_;
};

// A text field of a state file as one word: blanks, controls, bytes beyond
// ASCII, '%' and every byte of specials become %XX (upper-case hex).
std::string escape_text(std::string_view text, std::string_view specials);
// The reverse (either case of hex); false for a malformed escape.
bool unescape_text(std::string_view text, std::string* out);

// Splits a record line at runs of spaces and tabs.
std::vector<std::string> split_fields(std::string_view line);

// A decimal number of digits only, at most max; false otherwise.
bool parse_decimal(std::string_view text, std::uint64_t max, std::uint64_t* value);

// The text of an errno value for messages ("No such file or directory").
std::string error_text(int err);

}  // namespace kest::sim
