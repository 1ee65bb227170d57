#include "host/directory_names.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <new>

namespace kest {

int read_directory_names(const char* dir, std::vector<std::string>* names) {
    names->clear();
    std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(dir), ::closedir);
    if (stream == nullptr) return -1;
    try {
        for (;;) {
            // readdir signals its end and its failure alike by a null entry;
            // only errno tells them apart.
            errno = 0;
            const dirent* entry = ::readdir(stream.get());
            if (entry == nullptr) {
                if (errno == 0) return 0;
                break;
            }
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
                continue;
            }
            names->emplace_back(entry->d_name);
        }
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
    }
    const int saved = errno;
    names->clear();
    errno = saved;
    return -1;
}

}  // namespace kest
