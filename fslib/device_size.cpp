// Volume and disk sizes.
#include "fslib/device_size.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "host/host.h"
#include "host/zrfs_interface.h"
#include "runtime/device_name_conversion.h"
#include "runtime/host_fd.h"
#include "runtime/malloc_text.h"
#include "runtime/messages.h"
#include "runtime/path_canon.h"
#include "runtime/zr_format.h"

namespace {

// The process ends with this status when a device cannot be measured at all.
constexpr int status_no_size = 32;

// The query tool's output kept and read.
constexpr std::size_t vol_answer_bytes = 1024;

bool put_name(char* buffer, std::string_view name) {
    if (name.size() >= static_cast<std::size_t>(zr_volname_size)) return false;
    std::memcpy(buffer, name.data(), name.size());
    buffer[name.size()] = '\0';
    return true;
}

// The volume manager answers both requests on the volume's node, and the
// capability bit says it can hold a large file system.
bool is_capable_volume(int fd) {
    zrvm_info info{};
    if (host().ioctl(fd, ZRVM_INFO, &info) != 0) return false;
    zrvm_caps caps{};
    return host().ioctl(fd, ZRVM_CAPS, &caps) == 0 && (caps.vc_word[3] & zrvm_cap_largefs) != 0;
}

}  // namespace

int get_dg_vol_names(const char* path, char* dg, char* vol) {
    kest::host_stat st{};
    if (host().stat(path, &st) != 0) return 1;
    char* canonical_raw = nullptr;
    fs_pathcanon(path, &canonical_raw);
    const malloc_text canonical(canonical_raw);
    // The canonical text is worked on in a buffer of the names' size.
    if (canonical == nullptr ||
        std::strlen(canonical.get()) >= static_cast<std::size_t>(zr_volname_size))
        return 1;

    // The text is shorter than a name buffer, so it has fewer parts than
    // half of one: they are views into it, no copies.
    std::array<std::string_view, zr_volname_size / 2> parts;
    std::size_t nparts = 0;
    const std::string_view text = canonical.get();
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t slash = text.find('/', at);
        const std::size_t end = slash == std::string_view::npos ? text.size() : slash;
        if (end > at) parts[nparts++] = text.substr(at, end - at);
        at = end + 1;
    }
    std::size_t zr = 0;
    std::size_t k = 0;
    for (; k < nparts && parts[k] != "rdsk"; ++k)
        if (parts[k] == "zr") ++zr;
    if (k == nparts || zr == 0 || k + 1 == nparts) return 1;
    if (!put_name(dg, parts[k + 1])) return 1;
    if (k + 2 < nparts) return put_name(vol, parts[k + 2]) ? 0 : 1;
    if (parts[k + 1] == zr_default_dg) return 0;
    // A single name is a volume of the default disk group.
    if (!put_name(vol, parts[k + 1])) return 1;
    put_name(dg, zr_default_dg);
    return 0;
}

std::int64_t determine_vol_size(int fd, const char* path) {
    if (!is_capable_volume(fd)) return -1;
    kest::host_stat st{};
    if (host().stat(zr_zrprint_path, &st) != 0) return -1;
    char dg[zr_volname_size] = {};
    char vol[zr_volname_size] = {};
    if (get_dg_vol_names(path, dg, vol) != 0) return -1;

    // The answer, at most vol_answer_bytes of it, as a terminated text.
    char answer[vol_answer_bytes + 1] = {};
    // The child's vectors and its captured output are the host's strings:
    // memory that runs out there is no answer.
    try {
        // Run directly, never through a command interpreter: the names are
        // the arguments as they are.
        kest::child_spec child;
        child.path = zr_zrprint_path;
        child.argv = {"zrprint", "-g", dg, "-F%len"};
        if (vol[0] != '\0') child.argv.emplace_back(vol);
        child.out = kest::child_stream::capture;
        child.output_limit = vol_answer_bytes;
        kest::child_result ran;
        if (host().run(child, &ran) != 0) return -1;
        ran.output.copy(answer, vol_answer_bytes);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return -1;
    }

    // The tool's exit status is not looked at: no answer is a length of 0.
    // Asked for a whole disk group, only the text before the first '-' is
    // read.
    if (vol[0] == '\0') {
        if (char* dash = std::strchr(answer, '-')) *dash = '\0';
    }
    const std::string_view text = answer;
    const std::size_t first = text.find_first_not_of(" \t\n\v\f\r");
    if (first == std::string_view::npos) return 0;
    // A count is digits, a plus sign before them allowed as the conversion
    // allows it: a minus sign (which the conversion would turn into a count
    // wrapped around) or a number beyond a signed 64-bit count is no length.
    if (text[first] == '-') return -1;
    errno = 0;
    const unsigned long long size = zr_strtoul(answer, nullptr, 0);
    if (errno == ERANGE || size > static_cast<unsigned long long>(INT64_MAX)) return -1;
    return static_cast<std::int64_t>(size);
}

std::int64_t determine_disk_size(const char* path) {
    kest::host_stat st{};
    if (host().stat(path, &st) != 0) {
        zr_iprintf(stderr, MM_ERROR, ":0055:cannot stat %s: %s\n", path, std::strerror(errno));
        return 0;
    }
    malloc_text raw;
    if ((st.mode & kest::type_mask) != kest::type_chr) {
        raw.reset(fs_convto_cspec(path));
        if (raw == nullptr) {
            zr_iprintf(stderr, MM_ERROR, ":0056:cannot determine character device for %s\n", path);
            return 0;
        }
    }
    const char* raw_path = raw != nullptr ? raw.get() : path;

    std::int64_t size = 0;
    int slice = 0;
    kest::dk_label label;
    {
        host_fd fd(host().open(raw_path, 0, 0));
        if (!fd.valid()) {
            zr_iprintf(stderr, MM_ERROR, ":0057:Cannot open %s for vtoc information\n", path);
            raw.reset();
            std::exit(status_no_size);
        }
        size = determine_vol_size(fd.get(), raw_path);
        if (size != -1) return size;
        slice = host().read_vtoc(fd.get(), &label);
    }
    // A slice number outside the label's own table names no size there; the
    // label holds more slices than a disk's slice table.
    if (slice < 0 || slice >= kest::dk_label_parts) {
        zr_iprintf(stderr, MM_ERROR, ":0058:read_vtoc failed with return value %d\n", slice);
        raw.reset();
        std::exit(status_no_size);
    }
    return std::int64_t{label.partitions[slice].p_size};
}
