#include "runtime/device_name_conversion.h"

#include "host/host.h"
#include "runtime/malloc_text.h"
#include "runtime/path_canon.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// Block and character directories that hold the two nodes of one device,
// searched in this order.
struct directory_pair {
    const char* block;
    const char* character;
};
constexpr directory_pair device_directories[] = {
    {"/dev/root", "/dev/rroot"},
    {"/dev/dsk", "/dev/rdsk"},
    {"/dev/zr/dsk", "/dev/zr/rdsk"},
    {"/dev/vol", "/dev/rvol"},
};

// The two names are the nodes of one device: a block node and a character
// node with the same minor number. Major numbers differ between the two
// drivers, so they are not compared.
bool is_device_pair(const std::string& block, const std::string& character) {
    kest::host_stat b;
    kest::host_stat c;
    if (host().stat(block.c_str(), &b) != 0) return false;
    if (host().stat(character.c_str(), &c) != 0) return false;
    return (b.mode & kest::type_mask) == kest::type_blk &&
           (c.mode & kest::type_mask) == kest::type_chr &&
           kest::host::dev_minor(b.rdev) == kest::host::dev_minor(c.rdev);
}

// The conversion in one direction; to_block says which.
char* convert(const char* name, bool to_block) {
    if (name == nullptr || strnlen(name, fs_convert_name_limit) >= fs_convert_name_limit)
        return nullptr;
    malloc_text result(static_cast<char*>(std::malloc(fs_convert_size)));
    if (!result) return nullptr;

    char* canonical_raw = nullptr;
    fs_pathcanon(name, &canonical_raw);
    malloc_text canonical(canonical_raw);
    const std::string path = canonical ? canonical.get() : name;

    // A candidate that would not fit the result allocation is no candidate.
    auto accept = [&](const std::string& candidate) {
        if (candidate.size() + 1 > fs_convert_size) return false;
        const bool paired = to_block ? is_device_pair(candidate, path)
                                     : is_device_pair(path, candidate);
        if (paired) std::memcpy(result.get(), candidate.c_str(), candidate.size() + 1);
        return paired;
    };

    // Table step: only the first directory that is a prefix is tried.
    for (const directory_pair& row : device_directories) {
        const char* from = to_block ? row.character : row.block;
        const char* to = to_block ? row.block : row.character;
        const std::size_t from_length = std::strlen(from);
        if (path.compare(0, from_length, from) != 0) continue;
        if (accept(to + path.substr(from_length))) return result.release();
        break;
    }

    // Search step, right-most place first.
    if (to_block) {
        // Leave out the "r" of one "/r".
        std::vector<std::size_t> places;
        for (std::size_t i = 0; i + 1 < path.size(); ++i)
            if (path[i] == '/' && path[i + 1] == 'r') places.push_back(i + 1);
        for (auto k = places.size(); k-- > 0;) {
            const std::size_t at = places[k];
            if (at + 1 >= path.size()) continue;  // nothing after the "r"
            std::string candidate = path;
            candidate.erase(at, 1);
            if (accept(candidate)) return result.release();
        }
    } else {
        // Put an "r" behind one "/".
        std::vector<std::size_t> slashes;
        for (std::size_t i = 0; i < path.size(); ++i)
            if (path[i] == '/') slashes.push_back(i);
        for (auto k = slashes.size(); k-- > 0;) {
            std::string candidate = path;
            candidate.insert(slashes[k] + 1, 1, 'r');
            if (accept(candidate)) return result.release();
        }
    }
    return nullptr;
}

// The candidates are worked on in strings: memory that runs out for them is
// no name, as any other failure to convert.
char* convert_or_none(const char* name, bool to_block) {
    try {
        return convert(name, to_block);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return nullptr;
    }
}

}  // namespace

char* fs_convto_bspec(const char* name) { return convert_or_none(name, true); }

char* fs_convto_cspec(const char* name) { return convert_or_none(name, false); }

int fs_splt_devnm(char* name, char** object) {
    char* colon = std::strrchr(name, ':');
    if (colon == nullptr) return EINVAL;
    *colon = '\0';
    *object = colon + 1;
    return 0;
}

char* fs_unsplt_devnm(char* name) {
    name[std::strlen(name)] = ':';
    return name;
}
