// Zero-filled scratch buffers whose allocation may fail without throwing, so
// that a routine reports the failure with its own message or result.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

using fs_buffer = std::unique_ptr<unsigned char[]>;

// n zero bytes, or null when memory ran out.
inline fs_buffer fs_alloc(std::size_t n) {
    return fs_buffer(new (std::nothrow) unsigned char[n == 0 ? 1 : n]());
}
