// A file-system handle owned by a scope. The handle is allocated on the heap
// (with its caches it is far too large for a stack) zero-filled, as fs_open
// wants it, and is closed with fs_close when its owner goes. It is closed
// after a failed open as well, since the names an open copies stay in the
// handle whether or not the open succeeds.
//
// The allocation does not throw: without memory the owner holds no handle,
// and the caller reports that through its own failure road.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "fslib/fs_handle.h"
#include "fslib/fs_open.h"

class fs_handle_owner {
public:
    fs_handle_owner() : fh_(new (std::nothrow) fs_handle()) {}
    ~fs_handle_owner() { fs_close(fh_.get()); }
    fs_handle_owner(fs_handle_owner&& other) noexcept = default;
    fs_handle_owner& operator=(fs_handle_owner&& other) noexcept {
        if (this != &other) {
            fs_close(fh_.get());
            fh_ = std::move(other.fh_);
        }
        return *this;
    }
    fs_handle_owner(const fs_handle_owner&) = delete;
    fs_handle_owner& operator=(const fs_handle_owner&) = delete;

    // Whether a handle is held: false when there was no memory for it, or
    // once it has been moved away or released.
    explicit operator bool() const { return fh_ != nullptr; }
    fs_handle* get() const { return fh_.get(); }
    fs_handle* operator->() const { return fh_.get(); }
    fs_handle& operator*() const { return *fh_; }

    // fs_open on the handle held, which must be there.
    const char* open(const char* path, int mode, std::uint32_t options) const {
        return fs_open(fh_.get(), path, mode, options);
    }

    // Closes the handle and lets it go at once, before the scope ends.
    void reset() {
        fs_close(fh_.get());
        fh_.reset();
    }

private:
    std::unique_ptr<fs_handle> fh_;
};
