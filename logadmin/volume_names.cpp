#include "logadmin/volume_names.h"

#include "host/host.h"
#include "runtime/device_name_conversion.h"
#include "runtime/malloc_text.h"
#include "runtime/messages.h"
#include "runtime/path_tests.h"
#include "runtime/tokenize.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The first line of a program's output as a line reader with a buffer of
// size bytes would see it: at most size - 1 characters, up to and including
// the first newline. buf is cleared first. False when there is no line.
bool first_line(const std::string& output, char* buf, std::size_t size) {
    std::memset(buf, 0, size);
    if (output.empty()) return false;
    std::size_t len = 0;
    while (len < size - 1 && len < output.size()) {
        if (output[len++] == '\n') break;
    }
    std::memcpy(buf, output.data(), len);
    return true;
}

void strip_line_end(char* line) {
    std::size_t len = std::strlen(line);
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
}

bool is_type(const kest::host_stat& st, std::uint32_t type) {
    return (st.mode & kest::type_mask) == type;
}

// What tells the raw and the block resolution apart.
struct volume_kind {
    const char* vm_format;      // path of a volume of a disk group
    const char* slice_format;   // path of a plain disk slice
    std::uint32_t type;         // node type the path must have
    const char* invalid_msg;    // operand too long
    const char* too_long_msg;   // composed path does not fit
    const char* stat_msg;       // path cannot be examined
    const char* type_msg;       // node of the wrong type
};

constexpr volume_kind raw_kind = {
    "/dev/zr/rdsk/%s/%s",
    "/dev/rdsk/%s",
    kest::type_chr,
    ":2722:Invalid device %s\n",
    ":2728:Device path %s is too long\n",
    ":2723:Cannot stat device %s: %s\n",
    ":2724:Device %s is not a character special file\n",
};

constexpr volume_kind block_kind = {
    "/dev/zr/dsk/%s/%s",
    "/dev/dsk/%s",
    kest::type_blk,
    ":2725:Invalid device %s\n",
    ":2729:Device path %s is too long\n",
    ":2726:Cannot stat device %s: %s\n",
    ":2727:Device %s is not a block special file\n",
};

char* resolve_volume(const volume_kind& kind, char (&result)[ks_volpath_size], const char* dg,
                     const char* devname, const char* operand) {
    if (std::strlen(operand) > ks_volname_max) {
        zr_iprintf(stderr, MM_ERROR, kind.invalid_msg, operand);
        return nullptr;
    }
    const char* base = ks_basename(operand);

    // Only an operand that is a path names a node the volume manager can be
    // asked about; a relative one is a name, whatever directories it carries.
    std::string vm_dg;
    if (operand[0] == '/') {
        if (const char* answer = ks_get_voldg(operand)) vm_dg = answer;
    }
    // kestprint runs whenever a log device is named, even when its answer
    // is not the one chosen.
    malloc_text dev_dg(devname != nullptr ? ks_get_devdg(devname) : nullptr);

    const char* chosen = nullptr;
    if (!vm_dg.empty())
        chosen = vm_dg.c_str();
    else if (dg != nullptr)
        chosen = dg;
    else if (dev_dg)
        chosen = dev_dg.get();

    // A disk group names one directory below the volume manager's: a name
    // holding "/", or "." or "..", would compose a path outside it, whether
    // it came from -g or from a tool's answer. It is refused as a disk group
    // without a directory is. The empty name stays what it was: no disk group.
    if (chosen != nullptr && (std::strchr(chosen, '/') != nullptr ||
                              std::strcmp(chosen, ".") == 0 || std::strcmp(chosen, "..") == 0)) {
        zr_iprintf(stderr, MM_ERROR, ":2705:Invalid diskgroup name\n");
        return nullptr;
    }

    // Composed whole first: a disk group and a base name near their limits do
    // not fit the result buffer, and such a path is refused, never cut short.
    const int needed = chosen != nullptr
                           ? std::snprintf(nullptr, 0, kind.vm_format, chosen, base)
                           : std::snprintf(nullptr, 0, kind.slice_format, base);
    if (needed < 0) return nullptr;
    std::string path(static_cast<std::size_t>(needed) + 1, '\0');
    if (chosen != nullptr)
        std::snprintf(path.data(), path.size(), kind.vm_format, chosen, base);
    else
        std::snprintf(path.data(), path.size(), kind.slice_format, base);
    path.pop_back();
    if (path.size() >= sizeof result) {
        zr_iprintf(stderr, MM_ERROR | MM_NOGET, kind.too_long_msg, path.c_str());
        return nullptr;
    }
    std::memset(result, 0, sizeof result);
    std::memcpy(result, path.c_str(), path.size());

    kest::host_stat st;
    if (host().stat(result, &st) != 0) {
        const int err = errno;
        zr_iprintf(stderr, MM_ERROR, kind.stat_msg, result, std::strerror(err));
        return nullptr;
    }
    if (!is_type(st, kind.type)) {
        zr_iprintf(stderr, MM_ERROR, kind.type_msg, result);
        return nullptr;
    }
    return result;
}

}  // namespace

const char* ks_get_dgname(const char* name) {
    if (strnlen(name, ks_dgname_size) >= static_cast<std::size_t>(ks_dgname_size)) {
        zr_iprintf(stderr, MM_ERROR, ":2704:Invalid diskgroup name\n");
        return nullptr;
    }
    // A disk group exists when the volume manager has made its directory of
    // raw volume nodes.
    char path[128];
    std::snprintf(path, sizeof path, "/dev/zr/rdsk/%s", name);
    if (!ks_dir_exist(path)) {
        zr_iprintf(stderr, MM_ERROR, ":2705:Invalid diskgroup name\n");
        return nullptr;
    }
    return name;
}

char* ks_get_voldg(const char* path) {
    static char answer[ks_volpath_size];

    if (path == nullptr || ks_file_exist(ks_zrprint_path) == -1) return nullptr;
    kest::host_stat st;
    if (host().stat(path, &st) != 0) return nullptr;
    // The volume manager selects volumes by their block device number.
    if (is_type(st, kest::type_chr)) {
        malloc_text block(fs_convto_bspec(path));
        if (!block || host().stat(block.get(), &st) != 0) return nullptr;
    }

    kest::child_spec child;
    child.path = ks_zrprint_path;
    child.argv = {ks_zrprint_path, "-QA", "-ev_bdev=" + std::to_string(st.rdev), "-F", "%dgname"};
    child.out = kest::child_stream::capture;
    child.err = kest::child_stream::null;
    // Only the first line is read; what follows is drained unseen.
    child.output_limit = ks_dgname_size;
    kest::child_result ran;
    if (host().run(child, &ran) != 0) return nullptr;

    // Its exit status says nothing the answer does not: an empty answer is
    // no disk group.
    if (!first_line(ran.output, answer, ks_dgname_size)) return nullptr;
    strip_line_end(answer);
    return answer[0] != '\0' ? answer : nullptr;
}

char* ks_get_devdg(const char* devname) {
    constexpr std::size_t line_size = 1024;

    if (devname == nullptr || ks_file_exist(ks_kestprint_path) == -1) return nullptr;
    kest::child_spec child;
    child.path = ks_kestprint_path;
    child.argv = {ks_kestprint_path, devname};
    child.out = kest::child_stream::capture;
    child.err = kest::child_stream::join_output;
    child.output_limit = line_size;
    kest::child_result ran;
    if (host().run(child, &ran) != 0) return nullptr;

    char line[line_size];
    if (!first_line(ran.output, line, sizeof line)) return nullptr;
    // "zrlog1 minor 1 dg dg1 vols 0 fs 0": only such a line, with "dg" fourth,
    // names the device's disk group.
    ks_tokenize(line, " \t:()");
    if ((ks_ntoken != 8 && ks_ntoken != 9) || std::strcmp(ks_tokens[3], "dg") != 0) return nullptr;

    char* dg = static_cast<char*>(std::malloc(ks_dgname_size));
    if (dg == nullptr) return nullptr;
    std::memset(dg, 0, ks_dgname_size);
    std::strncpy(dg, ks_tokens[4], ks_dgname_size - 1);
    return dg;
}

int ks_check_voldg(const char* dg, const char* path) {
    const char* volume_dg = ks_get_voldg(path);
    const bool dg_given = dg != nullptr && dg[0] != '\0';
    if (volume_dg == nullptr || volume_dg[0] == '\0') return dg_given ? -1 : 0;
    if (!dg_given) return -1;
    return std::strcmp(dg, volume_dg) == 0 ? 0 : -1;
}

char* ks_get_rdev(const char* dg, const char* devname, const char* operand) {
    static char result[ks_volpath_size];
    return resolve_volume(raw_kind, result, dg, devname, operand);
}

char* ks_get_bdev(const char* dg, const char* devname, const char* operand) {
    static char result[ks_volpath_size];
    return resolve_volume(block_kind, result, dg, devname, operand);
}
