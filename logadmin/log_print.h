// Helpers of the tools that print a log volume's records: bit and state names,
// the time stamps and their text.
#pragma once

#include <cstdint>
#include <ctime>

struct ks_bmap_entry {
    std::uint32_t mask;  // 0 ends the table
    const char* name;
};
struct ks_state_entry {
    std::uint32_t value;
    const char* name;  // null ends the table
};

// The names of the bits set in value, joined by "+", unnamed bits last as
// "0x%8.8x"; "" for 0. A static result (at most 126 characters) that the next
// call overwrites.
const char* ks_get_bmap(std::uint32_t value, const ks_bmap_entry* table);
// The name of value in table, or "0x%8.8x" in a static buffer.
const char* ks_get_state(std::uint32_t value, const ks_state_entry* table);
// times[0] = seconds, times[1] = nanoseconds (microseconds x 1000) of now.
void ks_get_times(std::uint32_t* times);
// The C library's ctime text of *t without its newline (its static buffer);
// null when the library cannot convert the value.
char* ks_getctime(const std::time_t* t);
