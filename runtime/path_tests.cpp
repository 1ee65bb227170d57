// Path tests: each looks at one bit of the file mode, not at the whole type.
#include "runtime/path_tests.h"

#include "host/host.h"

#include <cstring>

int ks_dir_exist(const char* path) {
    kest::host_stat st;
    if (path == nullptr || host().stat(path, &st) != 0) return 0;
    return (st.mode & kest::type_dir) != 0 ? 1 : 0;
}

int ks_file_exist(const char* path) {
    kest::host_stat st;
    if (path == nullptr || host().stat(path, &st) != 0) return -1;
    if ((st.mode & kest::type_reg) == 0) return -1;
    // The low 32 bits of the size, read as a signed number.
    return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(st.size)));
}

const char* ks_basename(const char* path) {
    if (path == nullptr) return nullptr;
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

char* ks_basename(char* path) {
    return const_cast<char*>(ks_basename(static_cast<const char*>(path)));
}
