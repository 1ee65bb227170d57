// What every exercise of the fuzz targets shares: the input as text, and how
// a routine that broke its contract on an input is reported. A wrong result
// is a finding like a crash, so it ends the process where the fuzzer (which
// then keeps the input) or the replay sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kest::fuzz {

inline void require(bool holds, const char* target, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "%s: contract broken: %s\n", target, what);
    std::fflush(stderr);
    std::abort();
}

// The input's bytes, NULs included; an empty input may come without a buffer.
inline std::string input_text(const std::uint8_t* data, std::size_t size) {
    return size == 0 ? std::string() : std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace kest::fuzz
