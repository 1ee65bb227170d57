// Text forms of flag words, state values and times, for the tools that print
// log volumes and log devices.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "host/host.h"
#include "logadmin/log_print.h"

namespace {

constexpr std::size_t bmap_size = 128;    // a leading separator, 126 characters, NUL
constexpr std::size_t hex_len = 11;       // "+0x" and eight digits
constexpr std::size_t state_size = 20;

const char* entry_name(const ks_bmap_entry& e) { return e.name != nullptr ? e.name : ""; }

}  // namespace

const char* ks_get_bmap(std::uint32_t value, const ks_bmap_entry* table) {
    static char result[bmap_size];
    constexpr std::size_t limit = bmap_size - 1;  // characters, leading separator included

    // The plain walk: every matching entry names its bits, the rest in hex.
    std::size_t full = 0;
    std::uint32_t left = value;
    for (const ks_bmap_entry* e = table; e->mask != 0; ++e) {
        if ((left & e->mask) == 0) continue;
        full += 1 + std::strlen(entry_name(*e));
        left &= ~e->mask;
    }
    if (left != 0) full += hex_len;

    // When the names would overflow the buffer, keep room for the hex tail and
    // let the bits of the names that do not fit fall into it, so every bit of
    // the value still shows.
    std::size_t room = full <= limit ? limit : limit - hex_len;
    std::size_t len = 0;
    left = value;
    for (const ks_bmap_entry* e = table; e->mask != 0; ++e) {
        if ((left & e->mask) == 0) continue;
        const char* name = entry_name(*e);
        std::size_t name_len = std::strlen(name);
        if (len + 1 + name_len > room) continue;
        result[len] = '+';
        std::memcpy(result + len + 1, name, name_len);
        len += 1 + name_len;
        left &= ~e->mask;
    }
    if (left != 0) {
        std::snprintf(result + len, bmap_size - len, "+0x%8.8x", static_cast<unsigned>(left));
        len += hex_len;
    }
    result[len] = 0;
    return len == 0 ? result : result + 1;
}

const char* ks_get_state(std::uint32_t value, const ks_state_entry* table) {
    static char result[state_size];
    for (const ks_state_entry* e = table; e->name != nullptr; ++e)
        if (e->value == value) return e->name;
    std::snprintf(result, sizeof result, "0x%8.8x", static_cast<unsigned>(value));
    return result;
}

void ks_get_times(std::uint32_t* times) {
    std::int64_t sec = 0, usec = 0;
    host().gettimeofday(&sec, &usec);
    // The layout keeps 32-bit seconds; the fraction is stored in nanoseconds.
    times[0] = static_cast<std::uint32_t>(sec);
    times[1] = static_cast<std::uint32_t>(usec * 1000);
}

char* ks_getctime(const std::time_t* t) {
    char* text = std::ctime(t);
    if (text == nullptr) return nullptr;
    std::size_t len = std::strlen(text);
    if (len > 0) text[len - 1] = 0;
    return text;
}
