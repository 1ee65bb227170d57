// A text allocated with malloc, owned so that every road out of a routine
// frees it; the naming and file-system routines hand their answers out so.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>

struct malloc_free {
    void operator()(char* p) const { std::free(p); }
};
using malloc_text = std::unique_ptr<char, malloc_free>;

// A malloc'd copy of text, or null when there is no memory for it.
inline char* malloc_copy(const char* text) {
    const std::size_t n = std::strlen(text) + 1;
    char* p = static_cast<char*>(std::malloc(n));
    if (p != nullptr) std::memcpy(p, text, n);
    return p;
}
