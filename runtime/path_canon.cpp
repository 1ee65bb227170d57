#include "runtime/path_canon.h"

#include "host/host.h"
#include "runtime/malloc_text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

void canonical_form(const char* path, char** result) {
    if (path == nullptr) return;
    malloc_text buffer(static_cast<char*>(std::calloc(fs_canon_size, 1)));
    if (buffer == nullptr) return;

    // Built in a string so that a long intermediate form (a deep path that
    // ".." later shortens) never runs past the buffer; only the finished path
    // has to fit.
    std::string out;
    if (path[0] == '/') {
        out = "/";
    } else {
        if (host().getcwd(buffer.get(), fs_canon_size) == nullptr) return;
        out.assign(buffer.get(), strnlen(buffer.get(), fs_canon_size));
        if (out.empty() || out.back() != '/') out += '/';
    }

    const char* p = path;
    if (*p == '/') ++p;
    while (*p != '\0') {
        if (*p == '/') {
            while (*p == '/') ++p;
            if (*p == '\0') break;
            if (out.back() != '/') out += '/';
            continue;
        }
        const char* end = p;
        while (*end != '\0' && *end != '/') ++end;
        const std::size_t length = static_cast<std::size_t>(end - p);
        if (length == 1 && p[0] == '.') {
            // Before every component the result ends with a separator; "."
            // takes it back (the next separator puts it again).
            if (out.size() > 1 && out.back() == '/') out.pop_back();
        } else if (length == 2 && p[0] == '.' && p[1] == '.') {
            if (out.size() > 1) {
                if (out.back() == '/') out.pop_back();
                out.erase(out.rfind('/') + 1);
            }
        } else {
            out.append(p, length);
        }
        p = end;
    }
    if (out.size() > 1 && out.back() == '/') out.pop_back();

    if (out.size() + 1 > fs_canon_size) return;
    std::memset(buffer.get(), 0, fs_canon_size);
    std::memcpy(buffer.get(), out.c_str(), out.size() + 1);
    *result = buffer.release();
}

}  // namespace

void fs_pathcanon(const char* path, char** result) {
    *result = nullptr;
    // The form is built in a string: memory that runs out for it is no copy,
    // as a failed allocation of the copy is.
    try {
        canonical_form(path, result);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
    }
}
