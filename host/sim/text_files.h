// Real text files of the simulated host that are not its state database:
// /etc/mnttab, the journal, the trace. Whole-file reads with a bound, atomic
// replacement (write a temporary file, then rename) and complete writes. They
// use the real system calls directly and are never counted or traced as host
// calls.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kest::sim {

// The largest text file the host reads whole: far beyond any mount table or
// journal a test keeps, and a bound on what a damaged or foreign file can make
// a process take.
inline constexpr std::size_t max_text_file_bytes = std::size_t{64} << 20;

// Reads the whole file, refusing one larger than max_bytes. A missing file
// reads as empty when missing_ok is set.
bool read_text_file(const std::string& path, std::string* text, std::string* error,
                    bool missing_ok = false, std::size_t max_bytes = max_text_file_bytes);

// Replaces the file's content atomically: readers see the old or the new text,
// never a mixture, even when the writer is killed half-way.
bool replace_text_file(const std::string& path, std::string_view text, std::string* error);

// Writes all of text to fd, retrying short writes; false with errno on failure.
bool write_all(int fd, std::string_view text);

}  // namespace kest::sim
