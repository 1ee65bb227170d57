/*
 * Works out a mount's statistics and request replies from its record, the node table and the image
 * files behind the nodes. Statistics are built in layers: a zeroed structure, the type and device
 * number, the super block's values, then the overrides, so a later layer wins. Requests pass
 * through answer_request, which gets a callback into serve; serve chooses by request number and,
 * for ZR_ADMIN, by the header's command. Nothing is kept between calls, so a changed image or
 * record shows in the next answer.
 */
#include "host/sim/mount_answers.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/big_endian.h"
#include "host/sim/node_table.h"
#include "host/sim/request_rules.h"
#include "host/sim/sim_root.h"
#include "host/sim/state_text.h"
#include "host/sim/text_files.h"
#include "host/sim/unique_fd.h"
#include "host/sim/zrfs_records.h"
#include "host/zrfs_interface.h"

namespace kest::sim {
namespace {

// The super block's bytes that hold what the mounted file system reports.
constexpr std::size_t sb_answer_bytes = fsb_off::fpack + fsb_name_bytes;

// The real path of a node's backing image; empty when path is no node with one.
std::string image_of(const sim_root& root, std::string_view path, bool block_only) {
    node_record node;
    if (path.empty() || !find_node(root, path, &node)) return {};
    const std::string name = node.get(key_image);
    // With block_only a node of another type counts as having no image; snapof= asks for that,
    // while SPECIAL and view= accept a node of any type.
    if (name.empty() || (block_only && node.type != 'b')) return {};
    return image_path(root, name);
}

// Reads n bytes at offset of a real file; false unless all of them were read.
bool read_at(const std::string& file, void* buf, std::size_t n, std::uint64_t offset) {
    unique_fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return false;
    auto* out = static_cast<unsigned char*>(buf);
    std::size_t done = 0;
    while (done < n) {
        // pread may return less than asked: if 1000 of 4096 bytes arrive, the next call asks for
        // 3096 at offset + 1000.
        const ssize_t got = ::pread(fd.get(), out + done, n - done,
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // Zero means end of file, so a range running past the end fails, possibly with buf partly
        // filled.
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// A name field of the super block up to its first NUL.
std::string_view name_field(const unsigned char* sb, std::size_t at) {
    const char* text = reinterpret_cast<const char*>(sb + at);
    // A name that fills its field has no NUL, hence the bound. The view points into sb and lives
    // no longer than it.
    return std::string_view(text, ::strnlen(text, fsb_name_bytes));
}

// Lays out fname NUL fpack NUL; the memset supplies both terminators. "root" and "disk" land at 0
// and 5. The arguments must not point into st->fstr, which is cleared before they are copied.
void put_fstr(host_statvfs* st, std::string_view fname, std::string_view fpack) {
    std::memset(st->fstr, 0, sizeof st->fstr);
    // The names are bounded (max_fs_name, or 6 from a super block) so both fit.
    std::memcpy(st->fstr, fname.data(), std::min(fname.size(), max_fs_name));
    const std::size_t second = std::min(fname.size(), max_fs_name) + 1;
    std::memcpy(st->fstr + second, fpack.data(), std::min(fpack.size(), max_fs_name));
}

void super_block_answers(const sim_root& root, const mount_record& mount, host_statvfs* st) {
    const std::string image = image_of(root, mount.special, false);
    unsigned char sb[sb_answer_bytes];
    // Each early return leaves the fields as mount_statvfs zeroed them.
    if (image.empty() || !read_at(image, sb, sizeof sb, zrfs_sb_offset)) return;
    const std::uint32_t magic = load_be32(sb + fsb_off::magic);
    if (magic != FS_MAGIC && magic != FS_SNAPMAGIC) return;
    st->blocks = load_be32(sb + fsb_off::nblocks);
    st->frsize = load_be32(sb + fsb_off::blksize);
    st->bsize = st->frsize;
    st->files = load_be32(sb + fsb_off::ninodes);
    put_fstr(st, name_field(sb, fsb_off::fname), name_field(sb, fsb_off::fpack));
}

std::uint64_t number_of(const std::string& text) {
    std::uint64_t n = 0;
    parse_decimal(text, UINT64_MAX, &n);  // checked when it was set
    return n;
}

void apply_overrides(const mount_record& mount, host_statvfs* st) {
    if (mount.has(override_basetype)) {
        // Cleared first because a shorter name would keep the old tail: "nfs" copied over "zrfs"
        // would read "nfss".
        std::memset(st->basetype, 0, sizeof st->basetype);
        const std::string type = mount.get(override_basetype);
        std::memcpy(st->basetype, type.data(), std::min(type.size(), sizeof st->basetype - 1));
    }
    if (mount.has(override_blocks)) st->blocks = number_of(mount.get(override_blocks));
    if (mount.has(override_frsize)) st->frsize = number_of(mount.get(override_frsize));
    if (mount.has(override_files)) st->files = number_of(mount.get(override_files));
    if (mount.has(override_fsid)) st->fsid = number_of(mount.get(override_fsid));
    // One name may be set without the other, so the current string is split and the unset half
    // written back. With "root" NUL "disk", at is 5, and fpack=vol1 gives "root" NUL "vol1".
    if (mount.has(override_fname) || mount.has(override_fpack)) {
        const char* fstr = st->fstr;
        const std::string_view first(fstr, ::strnlen(fstr, sizeof st->fstr));
        const std::size_t at = std::min(first.size() + 1, sizeof st->fstr);
        const std::string_view second(fstr + at, ::strnlen(fstr + at, sizeof st->fstr - at));
        // Both halves are copied out because put_fstr clears the array they are read from.
        const std::string fname =
            mount.has(override_fname) ? mount.get(override_fname) : std::string(first);
        const std::string fpack =
            mount.has(override_fpack) ? mount.get(override_fpack) : std::string(second);
        put_fstr(st, fname, fpack);
    }
}

// The image the snapshot at the mount point shows; empty when it has none.
std::string view_of(const sim_root& root, const mount_record& mount) {
    // view= decides alone: if its node has no image the result is empty, with no fallback to
    // snapof=.
    if (mount.has(override_view)) return image_of(root, mount.get(override_view), false);
    std::string named;
    if (!mount.snapshot_of(&named) || named.empty()) return {};
    std::string image = image_of(root, named, true);
    if (!image.empty()) return image;
    // No block node with an image has that name, so it is taken as a mount point, which must be a
    // zrfs mount.
    mount_record original;
    if (!find_mount(root, named, &original) || original.type != default_mount_type) return {};
    return image_of(root, original.special, false);
}

request_reply fs_options(const mount_record& mount, void* arg) {
    if (arg == nullptr) return refused_with(EFAULT);
    std::string ignored;
    std::uint32_t word = mount.snapshot_of(&ignored) ? zr_fsopt_snapshot : 0;
    // The cast loses nothing, as check_override limits fsopt= to 32 bits.
    if (mount.has(override_fsopt)) word = static_cast<std::uint32_t>(number_of(mount.get(override_fsopt)));
    std::memcpy(arg, &word, sizeof word);
    return answered(0);
}

request_reply image_index(const mount_record& mount, const request_header& header) {
    std::string name;
    unsigned char* result = nullptr;
    if (const int err = image_request_of(header, &name, &result); err != 0) return refused_with(err);
    std::uint32_t index = 0;
    if (!mount.image_index(name, &index)) return refused_with(ENOENT);
    // The answer position counts 32-bit words, so word k starts at byte 4 * k of the result area.
    std::memcpy(result + zr_imageindex_answer_word * sizeof index, &index, sizeof index);
    return answered(0);
}

request_reply snapshot_read_reply(const sim_root& root, const mount_record& mount,
                                  const request_header& header) {
    snapshot_read read;
    if (!snapshot_read_of(header, &read)) return refused_with(EFAULT);
    // The count is returned as an int, so a longer read could not be reported.
    if (read.len > static_cast<std::uint32_t>(INT_MAX)) return refused_with(EINVAL);
    if (read.buf == nullptr && read.len != 0) return refused_with(EFAULT);
    const std::string image = view_of(root, mount);
    struct stat st;
    if (image.empty() || ::stat(image.c_str(), &st) != 0) return refused_with(ENXIO);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Testing the sector by division first keeps sector * 512 from overflowing and the subtraction
    // from wrapping. In a 1024-byte image, sector 1 allows 512 bytes but not 513, sector 2 only a
    // length of 0, and sector 3 is refused.
    if (read.sector > size / 512 || read.len > size - read.sector * 512) return refused_with(ENXIO);
    if (read.len != 0 && !read_at(image, read.buf, read.len, read.sector * 512))
        return refused_with(EIO);
    return answered(static_cast<int>(read.len));
}

request_reply serve(const sim_root& root, const mount_record& mount, unsigned long request,
                    void* arg) {
    if (request == ZR_GETFSOPT) return fs_options(mount, arg);
    if (request != ZR_ADMIN) return refused_with(ENOTTY);
    request_header header;
    // ZR_GETFSOPT takes arg as a plain word; here it must start with a header, copied out before
    // the command is chosen.
    if (!header_of(arg, &header)) return refused_with(EFAULT);
    switch (header.cmd) {
        case zr_admin_imageindex:
            return image_index(mount, header);
        case zr_admin_snapread:
        case zr_admin_snapread32:
            return snapshot_read_reply(root, mount, header);
        default:
            return refused_with(ENOTTY);
    }
}

}  // namespace

void mount_statvfs(const sim_root& root, const mount_record& mount, host_statvfs* st) {
    *st = host_statvfs{};
    std::memcpy(st->basetype, mount.type.data(), std::min(mount.type.size(), sizeof st->basetype - 1));
    node_record node;
    if (find_node(root, mount.special, &node)) st->fsid = node.rdev();
    // This tests the recorded type, so basetype= changes the reported name but not whether the
    // super block is read.
    if (mount.type == default_mount_type) super_block_answers(root, mount, st);
    apply_overrides(mount, st);
}

int mount_ioctl(const sim_root& root, const mount_record& mount, unsigned long request, void* arg) {
    // The request is described before serve can write its answer into arg.
    return answer_request(root, mount.dir, describe_request(request, arg),
                          [&] { return serve(root, mount, request, arg); });
}

void mount_injected(const sim_root& root, const mount_record& mount, std::string_view request,
                    void* arg, int err) {
    // Only the journal is written; serve does not run, so arg receives no answer.
    journal_injected(root, mount.dir, describe_request(request, arg), err);
}

}  // namespace kest::sim
