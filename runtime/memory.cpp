// Allocation with a running count of the bytes handed out; the caller states
// the size again when it gives a block back.
#include "runtime/memory.h"

#include "runtime/messages.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

int ks_memused = 0;

namespace {

// The count wraps rather than overflow: it is bookkeeping, never a bound.
void account(int size, bool given_back) {
    const auto used = static_cast<unsigned>(ks_memused);
    const auto n = static_cast<unsigned>(size);
    ks_memused = static_cast<int>(given_back ? used - n : used + n);
}

// One allocator for both entries; a negative size is refused as memory that
// cannot be had, with the same message as a failed allocation.
void* allocate(int size, bool zeroed, const char* message) {
    void* p = nullptr;
    if (size >= 0) {
        // A zero-byte request still yields a distinct block to free later.
        const std::size_t bytes = size > 0 ? static_cast<std::size_t>(size) : 1;
        p = zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
    }
    if (p == nullptr) {
        const int err = size < 0 ? ENOMEM : (errno != 0 ? errno : ENOMEM);
        zr_iprintf(stderr, MM_ERROR, message, size, std::strerror(err));
        errno = err;
        return nullptr;
    }
    account(size, false);
    return p;
}

}  // namespace

void* ks_malloc(int size) { return allocate(size, false, ":2685:Cannot malloc %d bytes: %s\n"); }

void* ks_zalloc(int size) { return allocate(size, true, ":2687:Cannot malloc %d bytes: %s\n"); }

void ks_free(void* ptr, int size) {
    // Nothing was handed out for a null pointer, so nothing is given back.
    if (ptr == nullptr) return;
    std::free(ptr);
    account(size, true);
}

char* ks_strdup(const char* text) {
    if (text == nullptr) return nullptr;
    const std::size_t len = std::strlen(text);
    if (len >= static_cast<std::size_t>(INT_MAX)) {
        zr_iprintf(stderr, MM_ERROR, ":2685:Cannot malloc %d bytes: %s\n", INT_MAX,
                   std::strerror(ENOMEM));
        errno = ENOMEM;
        return nullptr;
    }
    auto* copy = static_cast<char*>(ks_malloc(static_cast<int>(len + 1)));
    if (copy != nullptr) std::memcpy(copy, text, len + 1);
    return copy;
}

void ks_free_string(char* text) {
    if (text == nullptr) return;
    ks_free(text, static_cast<int>(std::strlen(text) + 1));
}
