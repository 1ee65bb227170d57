/*
 * Answers host calls from tables in memory, with real files under root_ supplying the bytes. Setup
 * calls fill the tables of nodes, mounts and fail rules; open then remembers the path behind each
 * descriptor, and later calls on the descriptor go back through that path to find its node or
 * mount. Where a call can be failed by rule, the rule is consulted before the ordinary answer.
 * Device requests also leave a journal line with their outcome. A descriptor not opened through
 * the same object has no path here, so it is matched to no node or mount.
 */
#include "tests/support/mount_test_host.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "host/big_endian.h"
#include "host/zrfs_interface.h"
#include "tests/support/files.h"

namespace kest::test {
namespace {

// These names serve the journal and the fail rules alike, so a rule for a request not listed here
// must name it by its decimal number.
std::string request_text(unsigned long request) {
    switch (request) {
        case ZRVM_INFO:
            return "ZRVM_INFO";
        case ZRVM_CAPS:
            return "ZRVM_CAPS";
        case ZR_GETFSOPT:
            return "ZR_GETFSOPT";
        case ZR_ADMIN:
            return "ZR_ADMIN";
        case ZR_WNOTIFY:
            return "ZR_WNOTIFY";
        case ZRPORTAL:
            return "ZRPORTAL";
        default:
            return std::to_string(request);
    }
}

// The path as the machine resolves it: repeated slashes, "." and ".."
// (which never leaves the root) taken out.
std::string resolved(const std::string& path) {
    // Works on the text alone and follows no symbolic links: "/a//b/../c/." leaves the parts a and
    // c and gives "/a/c". A path without a leading slash gets one, and an empty path gives "/".
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        // With no slash left, find returns npos and min turns it into the path's end; the last
        // part is still taken, and at becomes size + 1, which ends the loop.
        const std::size_t slash = std::min(path.find('/', at), path.size());
        const std::string part = path.substr(at, slash - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = slash + 1;
    }
    std::string out;
    for (const std::string& part : parts) out += "/" + part;
    return out.empty() ? "/" : out;
}

// The fields of a ZR_ADMIN request as the journal shows them.
std::string admin_fields(const zr_admin_req& req) {
    // za_arg holds an address whose record type depends on za_cmd, so each cast is valid only
    // behind its own command test.
    if (req.za_cmd == zr_admin_imageindex) {
        const auto* param = reinterpret_cast<const zr_imageindex_param*>(req.za_arg);
        return std::string(" name=") + reinterpret_cast<const char*>(param->ip_name);
    }
    if (req.za_cmd == zr_admin_snapread) {
        const auto* rec = reinterpret_cast<const zr_snapread*>(req.za_arg);
        return " sector=" + std::to_string(rec->sr_sector) + " len=" + std::to_string(rec->sr_len);
    }
    if (req.za_cmd == zr_admin_snapread32) {
        const auto* rec = reinterpret_cast<const zr_snapread32*>(req.za_arg);
        return " sector=" + std::to_string(rec->sr_sector) + " len=" + std::to_string(rec->sr_len);
    }
    return "";
}

// err counts only when r is negative, so a caller may pass a stale errno along with a successful
// result.
std::string result_text(int r, int err) { return r < 0 ? errno_name(err) : std::to_string(r); }

// dir holds path: path is dir or lies below it.
bool holds(const std::string& dir, const std::string& path) {
    // The root is handled apart because the general test would want a slash at index 1. For other
    // directories the character after dir must be a slash, so "/mnt" holds "/mnt/a" but not
    // "/mnt2".
    if (dir == "/") return !path.empty() && path[0] == '/';
    return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                           path[dir.size()] == '/');
}

}  // namespace

mount_test_host::mount_test_host(std::string root) : root_(std::move(root)) {
    // The directory is needed up front: mount() appends through an ofstream, which can create a
    // missing file but not its directory.
    std::filesystem::create_directories(root_ + "/etc");
    write_file(root_ + "/etc/mnttab", "");
}

void mount_test_host::node(const std::string& path, std::uint32_t type, devno_t major,
                           devno_t minor, node_role role, const std::string& bytes) {
    // Both names need a real file, since stat asks the one behind path while open uses the one
    // behind bytes. A file already there keeps its content.
    for (const std::string& p : {path, bytes}) {
        if (p.empty()) continue;
        const std::filesystem::path file = real(p);
        std::filesystem::create_directories(file.parent_path());
        if (!std::filesystem::exists(file)) write_file(file.string(), "");
    }
    node_info n;
    n.bytes = bytes.empty() ? path : bytes;
    n.type = type;
    n.rdev = host::dev_make(major, minor);
    n.role = role;
    // A second call for the same path replaces the whole entry, slice fields included.
    nodes_[resolved(path)] = n;
}

void mount_test_host::opens_as(const std::string& path, std::uint32_t type) {
    opened_types_[resolved(path)] = type;
}

void mount_test_host::volume(const std::string& dg, const std::string& vol, devno_t minor) {
    const std::string raw = "/dev/zr/rdsk/" + dg + "/" + vol;
    node(raw, type_chr, 270, minor, node_role::volume);
    node("/dev/zr/dsk/" + dg + "/" + vol, type_blk, 271, minor, node_role::volume, raw);
}

void mount_test_host::slice(const std::string& name, devno_t minor, int slice_no,
                            std::int32_t blocks) {
    const std::string raw = "/dev/rdsk/" + name;
    node(raw, type_chr, 32, minor, node_role::slice);
    node("/dev/dsk/" + name, type_blk, 33, minor, node_role::slice, raw);
    // The slice fields are set after the node() calls, which would otherwise overwrite them with
    // defaults.
    for (const std::string& p : {raw, "/dev/dsk/" + name}) {
        nodes_[resolved(p)].slice_no = slice_no;
        nodes_[resolved(p)].slice_blocks = blocks;
    }
}

std::string mount_test_host::bytes_of(const std::string& path) const {
    const node_info* n = find_node(path);
    // The lookup goes one step only: a node's bytes path is not itself looked up as a node.
    return real(n != nullptr ? n->bytes : path);
}

void mount_test_host::write_bytes(const std::string& path,
                                  const std::vector<unsigned char>& bytes) const {
    // Opening for both reading and writing keeps what lies past the written bytes, where writing
    // alone would truncate the file. It fails on a missing file, so the second open creates one.
    std::fstream out(bytes_of(path), std::ios::binary | std::ios::in | std::ios::out);
    if (!out) out.open(bytes_of(path), std::ios::binary | std::ios::out);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void mount_test_host::fill_from_super_block(const std::string& special, mount_answers* m) const {
    const node_info* n = find_node(special);
    if (n == nullptr) return;
    // Set before the super block is read, so a node without a usable one still gives the mount its
    // device number.
    m->fsid = n->rdev;
    std::ifstream in(bytes_of(special), std::ios::binary);
    // The 0x170 (368) bytes must all be there; with a shorter file, or another magic, the sizes
    // and names keep their defaults.
    std::vector<unsigned char> sb(0x170, 0);
    in.seekg(zrfs_sb_offset);
    if (!in.read(reinterpret_cast<char*>(sb.data()), static_cast<std::streamsize>(sb.size())))
        return;
    const std::uint32_t magic = load_be32(sb.data() + fsb_off::magic);
    if (magic != FS_MAGIC && magic != FS_SNAPMAGIC) return;
    m->frsize = load_be32(sb.data() + fsb_off::blksize);
    m->blocks = load_be32(sb.data() + fsb_off::nblocks);
    m->files = load_be32(sb.data() + fsb_off::ninodes);
    const auto name = [&](std::size_t at) {
        const char* p = reinterpret_cast<const char*>(sb.data() + at);
        // The length is bounded by the field's width, so a name that fills it without a NUL is not
        // read past its end.
        return std::string(p, ::strnlen(p, fsb_name_bytes));
    };
    m->fname = name(fsb_off::fname);
    m->fpack = name(fsb_off::fpack);
}

mount_test_host::mount_answers& mount_test_host::mount(const std::string& special,
                                                       const std::string& dir,
                                                       const std::string& type,
                                                       const std::string& options) {
    std::filesystem::create_directories(real(dir));
    // The stream is a temporary, so the line has reached the file when the statement ends.
    std::ofstream(real("/etc/mnttab"), std::ios::app)
        << special << '\t' << dir << '\t' << type << '\t' << options << "\t1700000000\n";
    mount_answers m;
    m.basetype = type;
    fill_from_super_block(special, &m);
    const std::size_t snapof = options.find("snapof=");
    if (snapof != std::string::npos) {
        m.fsopt = zr_fsopt_snapshot;
        // The 7 is the length of "snapof=". For "rw,snapof=/dev/a,x" the key is at 3, the text
        // from 10 is "/dev/a,x", and the cut at the comma leaves "/dev/a"; without a comma the
        // rest is kept whole.
        std::string of = options.substr(snapof + 7);
        of = of.substr(0, of.find(','));
        // A device, or the directory on which one is mounted.
        auto mounted = specials_.find(resolved(of));
        // A node wins over a directory. When of is neither, view stays empty and snapshot reads on
        // this mount fail with ENXIO.
        if (find_node(of) != nullptr) {
            m.view = of;
        } else if (mounted != specials_.end() && find_node(mounted->second) != nullptr) {
            m.view = mounted->second;
        }
    }
    // Recorded after the lookup above, so a snapshot mounted on the very directory its option
    // names still finds the device mounted there before.
    specials_[resolved(dir)] = special;
    // The reference is to the stored entry, so a test's changes take effect at once. It stays
    // valid while other mounts are added, but mounting on the same directory again overwrites what
    // it refers to.
    return mounts_[resolved(dir)] = m;
}

void mount_test_host::write_mnttab(const std::string& text) const {
    write_file(real("/etc/mnttab"), text);
}

void mount_test_host::fail(const std::string& request, int err, const std::string& where, int count,
                           int after) {
    // where is stored as given but looked up in resolved form, so it must be written that way,
    // without a trailing slash. A rule with the same request and where replaces the earlier one
    // and its counters.
    rules_[request + "@" + where] = fail_rule{err, count, after};
}

const mount_test_host::node_info* mount_test_host::find_node(const std::string& path) const {
    auto it = nodes_.find(resolved(path));
    return it == nodes_.end() ? nullptr : &it->second;
}

const mount_test_host::mount_answers* mount_test_host::holding_mount(
    const std::string& path) const {
    const mount_answers* best = nullptr;
    std::size_t best_len = 0;
    for (const auto& [dir, m] : mounts_) {
        // The longest directory wins: for "/a/b/c" a mount on "/a/b" is taken over one on "/a".
        if (holds(dir, resolved(path)) && (best == nullptr || dir.size() > best_len)) {
            best = &m;
            best_len = dir.size();
        }
    }
    return best;
}

std::optional<int> mount_test_host::rule(const std::string& name, const std::string& sub,
                                         const std::string& where) {
    // Keys are tried from the plain name to NAME:SUB, each first on the path and then anywhere. A
    // rule whose count is used up is passed over for the next key.
    for (const std::string& key : {name, name + ":" + sub}) {
        // An empty sub would make a key such as "open:", which is skipped.
        if (key.back() == ':') continue;
        for (const std::string& at : {resolved(where), std::string()}) {
            auto it = rules_.find(key + "@" + at);
            if (it == rules_.end() || it->second.count == 0) continue;
            // A rule still waiting lets the call through at once, without a look at the remaining
            // keys. With after 2 and count 1, two calls pass, the third fails, and the rule is
            // then spent; a negative count is not decremented and so does not run out.
            if (it->second.after > 0) {
                --it->second.after;
                return std::nullopt;
            }
            if (it->second.count > 0) --it->second.count;
            return it->second.err;
        }
    }
    return std::nullopt;
}

int mount_test_host::stat(const char* path, host_stat* st) {
    // The real file is asked first, so a path without one fails even when a mount or node is
    // recorded for it.
    const int r = posix_host::stat(real(path).c_str(), st);
    if (r != 0) return r;
    // A path that is both node and mount point answers as the node, with size 0 whatever its
    // backing file holds.
    if (const node_info* n = find_node(path)) {
        st->mode = n->type | 0600;
        st->rdev = n->rdev;
        st->size = 0;
    } else if (mounts_.count(resolved(path)) != 0) {
        st->ino = 2;
    }
    return 0;
}

int mount_test_host::fstat(int fd, host_stat* st) {
    const int r = posix_host::fstat(fd, st);
    const auto at = fds_.find(fd);
    if (r != 0 || at == fds_.end()) return r;
    if (const node_info* n = find_node(at->second)) {
        st->mode = n->type | 0600;
        st->rdev = n->rdev;
        st->size = 0;
    } else if (mounts_.count(resolved(at->second)) != 0) {
        st->ino = 2;
    }
    // Applied last so that a type set by opens_as overrides the node's own; the permission bits
    // are kept.
    if (const auto type = fd_types_.find(fd); type != fd_types_.end())
        st->mode = type->second | (st->mode & 07777);
    return 0;
}

int mount_test_host::open(const char* path, int flags, unsigned mode) {
    // Checked before the real open, so a failure by rule creates no file and leaves no descriptor
    // behind.
    if (const auto failing = rule("open", "", path)) {
        errno = *failing;
        return -1;
    }
    const int fd = posix_host::open(bytes_of(path).c_str(), flags, mode);
    if (fd < 0) return fd;
    // Kept as the caller spelled it, because the journal shows this text and the capability table
    // is searched with it.
    fds_[fd] = path;
    if (const auto type = opened_types_.find(resolved(path)); type != opened_types_.end())
        fd_types_[fd] = type->second;
    return fd;
}

int mount_test_host::close(int fd) {
    // Both entries must go, because the system reuses descriptor numbers: a leftover type would be
    // applied to the next file opened under this one.
    fds_.erase(fd);
    fd_types_.erase(fd);
    return posix_host::close(fd);
}

int mount_test_host::answer_node(const node_info& n, const std::string& where,
                                 unsigned long request, void* arg) {
    if (n.role == node_role::volume && request == ZRVM_INFO) return 0;
    if (n.role == node_role::volume && request == ZRVM_CAPS) {
        auto* caps = static_cast<zrvm_caps*>(arg);
        *caps = zrvm_caps{};
        // Looked up by the path as opened, so capable() must have been given the same spelling.
        // The raw and block nodes of a volume have separate entries, and a path without one reads
        // as false.
        caps->vc_word[3] = caps_[where] ? zrvm_cap_largefs : 0;
        return 0;
    }
    // arg may be read as a portal request only once the request number has matched.
    if (n.role == node_role::portal && request == ZRPORTAL &&
        static_cast<const zrportal_req*>(arg)->zp_cmd == zrportal_largefs)
        return 0;
    errno = ENOTTY;
    return -1;
}

int mount_test_host::answer_mount(const mount_answers& m, unsigned long request, void* arg) {
    if (request == ZR_GETFSOPT) {
        *static_cast<std::uint32_t*>(arg) = m.fsopt;
        return 0;
    }
    if (request != ZR_ADMIN) {
        errno = ENOTTY;
        return -1;
    }
    const auto* req = static_cast<const zr_admin_req*>(arg);
    if (req->za_cmd == zr_admin_imageindex) {
        const auto* param = reinterpret_cast<const zr_imageindex_param*>(req->za_arg);
        const std::string name = reinterpret_cast<const char*>(param->ip_name);
        auto it = m.images.find(name);
        if (it == m.images.end()) {
            errno = ENOENT;
            return -1;
        }
        // The index goes in as four bytes in the machine's own order at byte 16 of the result; the
        // other bytes are left as they were.
        std::memcpy(reinterpret_cast<unsigned char*>(param->ip_result) + 16, &it->second, 4);
        return 0;
    }
    std::uint64_t sector = 0;
    std::uint32_t len = 0;
    void* buf = nullptr;
    if (req->za_cmd == zr_admin_snapread) {
        const auto* rec = reinterpret_cast<const zr_snapread*>(req->za_arg);
        sector = rec->sr_sector;
        len = rec->sr_len;
        buf = reinterpret_cast<void*>(rec->sr_buf);
    } else if (req->za_cmd == zr_admin_snapread32) {
        const auto* rec = reinterpret_cast<const zr_snapread32*>(req->za_arg);
        sector = rec->sr_sector;
        len = rec->sr_len;
        buf = reinterpret_cast<void*>(rec->sr_buf);
    } else {
        errno = ENOTTY;
        return -1;
    }
    std::error_code ec;
    const auto size = m.view.empty() ? 0 : std::filesystem::file_size(bytes_of(m.view), ec);
    // The sector is compared first so that the multiplication cannot overflow. For a file of 4096
    // bytes, sector 7 with len 512 ends exactly at 4096 and is served, while sector 8 has room
    // only for len 0.
    if (m.view.empty() || ec || sector > size / 512 || sector * 512 + len > size) {
        errno = ENXIO;
        return -1;
    }
    std::ifstream in(bytes_of(m.view), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(sector * 512));
    in.read(static_cast<char*>(buf), len);
    return static_cast<int>(len);
}

int mount_test_host::ioctl(int fd, unsigned long request, void* arg) {
    auto at = fds_.find(fd);
    // An unknown descriptor is journaled as "?"; unless a rule applies, it ends in ENOTTY.
    const std::string where = at != fds_.end() ? at->second : "?";
    std::string sub;
    // The subcommand is read from arg before any rule or node is consulted, so arg must point to a
    // valid request even when the call is meant to fail.
    if (request == ZR_ADMIN || request == ZR_WNOTIFY)
        sub = std::to_string(static_cast<const zr_admin_req*>(arg)->za_cmd);
    if (request == ZRPORTAL) sub = std::to_string(static_cast<const zrportal_req*>(arg)->zp_cmd);
    std::string line =
        "ioctl " + where + " " + request_text(request) + (sub.empty() ? "" : " " + sub);
    if (request == ZR_ADMIN) line += admin_fields(*static_cast<const zr_admin_req*>(arg));
    int r = -1;
    int err = 0;
    std::string by_rule;
    if (const auto failing = rule(request_text(request), sub, where)) {
        err = *failing;
        by_rule = " (rule)";
    } else if (const node_info* n = find_node(where)) {
        r = answer_node(*n, where, request, arg);
        // Saved at once, since building the journal line may change errno; the value is put back
        // just before returning.
        err = errno;
    } else if (auto m = mounts_.find(resolved(where)); m != mounts_.end()) {
        r = answer_mount(m->second, request, arg);
        err = errno;
    } else {
        err = ENOTTY;
    }
    journal.push_back(line + " -> " + result_text(r, err) + by_rule);
    errno = err;
    return r;
}

int mount_test_host::read_vtoc(int fd, dk_label* label) {
    auto at = fds_.find(fd);
    const std::string where = at != fds_.end() ? at->second : "?";
    const node_info* n = find_node(where);
    int r = -1;
    if (const auto failing = rule("DKIOCGVTOC", "", where)) {
        errno = *failing;
    } else if (n != nullptr && n->role == node_role::slice) {
        *label = dk_label{};
        // The size is written only when the slice number fits the label. Slice 2 of 1000 sectors
        // gives partition 2 a size of 1000, leaves the others at their defaults and returns 2.
        if (n->slice_no >= 0 && n->slice_no < dk_label_parts)
            label->partitions[n->slice_no].p_size = n->slice_blocks;
        r = n->slice_no;
    } else {
        errno = ENOTTY;
    }
    journal.push_back("ioctl " + where + " DKIOCGVTOC -> " + result_text(r, errno));
    return r;
}

std::FILE* mount_test_host::fopen(const char* path, const char* mode) {
    // Unlike open, this takes the path's own file rather than a node's bytes, consults no rule and
    // is not counted among the open descriptors.
    return posix_host::fopen(real(path).c_str(), mode);
}

char* mount_test_host::getcwd(char* buf, std::size_t size) {
    // The answer is the root whatever the process's real directory, and "/" with its NUL needs two
    // bytes.
    if (size < 2) {
        errno = ERANGE;
        return nullptr;
    }
    std::strcpy(buf, "/");
    return buf;
}

int mount_test_host::run(const child_spec& child, child_result* result) {
    // Recorded before the outcome is decided, so programs that fail to start are listed too.
    runs.push_back(child);
    if (start_fails) {
        errno = EAGAIN;
        return -1;
    }
    auto it = tool_output.find(child.path);
    *result = child_result{};
    if (it == tool_output.end()) {
        // A wait status holds the exit status in its second byte, so this reads as a normal exit
        // with 127.
        result->wait_status = 127 << 8;
        return 0;
    }
    result->output = it->second.substr(0, child.output_limit);
    return 0;
}

int mount_test_host::answer_statvfs(const std::string& path, host_statvfs* st) {
    host_stat file{};
    // The path must exist under the root even below a mount; otherwise the real stat's errno is
    // what the caller sees.
    if (posix_host::stat(real(path).c_str(), &file) != 0) return -1;
    *st = host_statvfs{};
    const mount_answers* m = holding_mount(path);
    if (m == nullptr) {
        std::strcpy(st->basetype, "ufs");
        return 0;
    }
    std::snprintf(st->basetype, sizeof st->basetype, "%s", m->basetype.c_str());
    st->blocks = m->blocks;
    st->frsize = m->frsize;
    st->files = m->files;
    st->fsid = m->fsid;
    // Each name is cut to six characters and followed by a NUL, the second starting right after
    // the first's: "root" and "disk1" give 4 + 1 + 5 + 1 = 11 bytes, and the longest pair takes
    // 14.
    const std::string fstr = m->fname.substr(0, 6) + '\0' + m->fpack.substr(0, 6) + '\0';
    std::memcpy(st->fstr, fstr.data(), std::min(fstr.size(), sizeof st->fstr));
    return 0;
}

int mount_test_host::statvfs(const char* path, host_statvfs* st) {
    if (const auto failing = rule("statvfs", "", path)) {
        errno = *failing;
        return -1;
    }
    return answer_statvfs(path, st);
}

int mount_test_host::fstatvfs(int fd, host_statvfs* st) {
    auto at = fds_.find(fd);
    if (at == fds_.end()) {
        errno = EBADF;
        return -1;
    }
    // The rule name differs from that of statvfs, so a test can fail the call on a descriptor
    // while the one on a path still answers.
    if (const auto failing = rule("fstatvfs", "", at->second)) {
        errno = *failing;
        return -1;
    }
    return answer_statvfs(at->second, st);
}

}  // namespace kest::test
