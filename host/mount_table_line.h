// How long a line of the mount table, /etc/mnttab, may be: what the system's
// reader takes whole, and so the most that anything adding an entry may
// write. A longer line is an error to the reader, which ends its listing, so
// one limit for both keeps an entry that was written from hiding every entry
// after it.
#pragma once

#include <cstddef>

namespace kest {

// The reader's line buffer, fgets' terminating NUL included.
inline constexpr std::size_t mnttab_line_buffer = 1024;
// The longest line, its newline included, that the buffer holds whole.
inline constexpr std::size_t mnttab_line_max = mnttab_line_buffer - 1;

}  // namespace kest
