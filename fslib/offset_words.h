// A 64-bit byte offset as the library's interfaces pass it: two 32-bit words,
// the high one first. A file that splits or joins offsets says
// `using namespace offset_words;` inside its own unnamed namespace.
#pragma once

#include <cstdint>

namespace offset_words {

inline std::uint64_t join(std::uint32_t hi, std::uint32_t lo) {
    return (std::uint64_t{hi} << 32) | lo;
}
inline std::uint32_t high(std::uint64_t v) { return static_cast<std::uint32_t>(v >> 32); }
inline std::uint32_t low(std::uint64_t v) { return static_cast<std::uint32_t>(v); }

}  // namespace offset_words
