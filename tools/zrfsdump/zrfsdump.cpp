// zrfsdump: shows a zrfs file system's structures as the library reads them
// from its device (an image file or a device node): the super block, the
// filesets, an inode, a file's bytes and the block map of a file offset; and
// answers the library's mount and device queries.
//
//   zrfsdump [-j] super DEVICE
//   zrfsdump [-j] filesets DEVICE
//   zrfsdump [-j] inode DEVICE INO [FSET]
//   zrfsdump cat DEVICE INO [FSET]
//   zrfsdump [-j] map DEVICE INO OFFSET [FSET]
//   zrfsdump [-j] mounts | mountpoint PATH | primary DIR | fsindex DIR
//   zrfsdump [-j] size DEVICE | largefs DEVICE | dolargefs DEVICE
//   zrfsdump -h | --help
//
// Numbers are decimal on the command line and in the output; -j prints one
// JSON object with the text form's names and values instead. A failure
// prints a message naming what it is about on standard error and exits 1
// (with -j, no document); a malformed command line prints a line saying what
// was wrong and the usage text, and exits 2. An inode that is free, or that
// the library does not hold well formed, is refused before anything of it is
// shown. A query prints its answer alone on one line; a lookup that finds
// nothing prints nothing (with -j, a null answer) and exits 1.
#include "fslib/block_map.h"
#include "fslib/device_size.h"
#include "fslib/filesets.h"
#include "fslib/fs_handle_owner.h"
#include "fslib/fs_open.h"
#include "fslib/inode_data.h"
#include "fslib/inodes.h"
#include "fslib/large_files.h"
#include "fslib/mount_queries.h"
#include "fslib/super_block.h"
#include "host/host.h"
#include "runtime/malloc_text.h"
#include "runtime/message_subject.h"
#include "runtime/messages.h"
#include "tools/zrfsdump/command_line.h"
#include "tools/zrfsdump/dump_output.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using zrfsdump::command_line;
using zrfsdump::dump_output;
using form = dump_output::form;

constexpr int status_failed = 1;
constexpr int status_usage = 2;

// What cat reads at a time: whole blocks of any block size, large enough
// that a file laid out in long extents is read in long transfers.
constexpr std::uint32_t cat_piece = 1u << 20;

// A failure the library did not report itself: what it is about, and why.
int fail(const std::string& subject, const std::string& reason) {
    zr_iprintf(stderr, MM_ERROR | MM_NOGET, "%s: %s\n", subject.c_str(), reason.c_str());
    return status_failed;
}

std::string errno_text(int fallback = EIO) { return std::strerror(errno != 0 ? errno : fallback); }

// A fixed text field up to its first NUL.
std::string field_text(const unsigned char* field, std::size_t width) {
    const char* p = reinterpret_cast<const char*>(field);
    return std::string(p, ::strnlen(p, width));
}

// The file system on a device, closed with everything it holds at the end.
class file_system {
public:
    explicit file_system(const char* device) : device_(device) {}
    ~file_system() {
        if (fset_open_) fset_close(&fset_);
    }
    file_system(const file_system&) = delete;
    file_system& operator=(const file_system&) = delete;

    // Opened read-only with the magic, version and full checks; the library
    // says what was wrong.
    bool open() {
        if (!fh_) {
            fail(device_, std::strerror(ENOMEM));
            return false;
        }
        return fh_.open(device_.c_str(), 0, FSO_MAGIC | FSO_VERSION | FSO_FULL) == nullptr;
    }

    // The fileset of that index, or the one opened when no name is asked for.
    bool open_fileset(std::optional<std::uint32_t> index) {
        const char* failed = index ? fset_open(fh_.get(), &fset_, *index)
                                   : fset_get(fh_.get(), &fset_, nullptr);
        fset_open_ = failed == nullptr;
        return fset_open_;
    }

    // The image of inode ino of the open fileset (ino_image_bytes and more),
    // once the library holds it a well-formed inode in use. Nothing of it is
    // used, and nothing is sized from the super block, before the library's
    // checks have passed.
    bool read_inode(std::uint32_t ino, std::vector<unsigned char>* image) {
        const std::string subject = inode_subject(ino);
        const message_subject about(subject);
        const unsigned char* sb = fh_->fh_sb;
        // A slot is sized from the block size only where the geometry holds:
        // a block of at most 64 KiB with room for every inode of it.
        if (!fsb_inode_geometry_ok(sb)) {
            fail(subject, "cannot be read: the super block's inode geometry does not hold");
            return false;
        }
        const std::uint32_t slot = fsb_blksize(sb) / fsb_inoperblk(sb);
        image->assign(std::max<std::size_t>(slot, ino_image_bytes), 0);
        std::uint32_t count = 0;
        if (fset_iread(fh_.get(), &fset_, ino, image->data(), slot, &count) != nullptr) return false;
        // At the end of the list the library reads nothing and says nothing;
        // the text is its own for an inode past the end.
        if (count == 0) {
            fail(subject, "inode " + std::to_string(ino) + " out of range");
            return false;
        }
        // A free slot and an image the library calls malformed (a size past
        // what a block map can answer among them) are no file to show.
        if (ino_mode(image->data()) == 0) {
            fail(subject, "the inode is free (mode 0)");
            return false;
        }
        if (zr_ino_validate(image->data(), sb) != 0) {
            fail(subject, "not a valid inode");
            return false;
        }
        return true;
    }

    // "DEVICE: fileset F inode I", the head of every message about an inode.
    std::string inode_subject(std::uint32_t ino) const {
        return device_ + ": fileset " + std::to_string(fileset_index()) + " inode " +
               std::to_string(ino);
    }

    fs_handle* handle() { return fh_.get(); }
    std::uint32_t fileset_index() const { return fsh_index(fset_.fst_header); }

private:
    std::string device_;
    fs_handle_owner fh_;
    fset_handle fset_{};
    bool fset_open_ = false;
};

void dump_super(file_system& fs, dump_output& out) {
    const unsigned char* sb = fs.handle()->fh_sb;
    out.line("fsb_magic", fsb_magic(sb));
    out.line("fsb_version", fsb_version(sb));
    out.line("fsb_blksize", fsb_blksize(sb));
    out.line("fsb_nblocks", fsb_nblocks(sb));
    out.line("fsb_blklimit", fsb_blklimit(sb));
    out.line("fsb_ninodes", fsb_ninodes(sb));
    out.line("fsb_immedbytes", fsb_immedbytes(sb));
    out.line("fsb_directcnt", fsb_directcnt(sb));
    out.line("fsb_unit0", fsb_unit0(sb));
    out.line("fsb_unitdata", fsb_unitdata(sb));
    out.line("fsb_v1_ilist0", fsb_v1_ilist0(sb));
    out.line("fsb_unitlen", fsb_unitlen(sb));
    out.line("fsb_v1_unitiblks", fsb_v1_unitiblks(sb));
    out.line("fsb_unitdblks", fsb_unitdblks(sb));
    out.line("fsb_inoperblk", fsb_inoperblk(sb));
    out.line("fsb_v1_unitinos", fsb_v1_unitinos(sb));
    out.line("fsb_extblks", fsb_extblks(sb));
    out.line("fsb_blkshift", fsb_blkshift(sb));
    out.line("fsb_blkmask", fsb_blkmask(sb));
    out.line("fsb_blkoffmask", fsb_blkoffmask(sb));
    out.line("fsb_checksum", fsb_checksum(sb));
    out.line("fsb_fname", field_text(fsb_fname(sb), fsb_name_bytes));
    out.line("fsb_fpack", field_text(fsb_fpack(sb), fsb_name_bytes));
    out.line("fsb_oltblk", fsb_oltblk(sb));
    out.line("fsb_oltlen", fsb_oltlen(sb));
    out.line("fsb_inodesize", fsb_inodesize(sb));
    out.line("fsb_checksum2", fsb_checksum2(sb));
    out.line("fsb_checksum3", fsb_checksum3(sb));
}

void dump_filesets(file_system& fs, dump_output& out) {
    const fs_handle* fh = fs.handle();
    for (int i = 0; i < fh->fh_nfsets; ++i) out.line("fileset", fh->fh_fsetidx[i]);
}

void dump_inode(const std::vector<unsigned char>& inode, const unsigned char* sb, dump_output& out) {
    const unsigned char* ip = inode.data();
    out.line("ino_mode", ino_mode(ip));
    out.line("ino_size", ino_size(ip));
    out.line("ino_orgtype", ino_orgtype(ip));
    out.line("ino_blocks", ino_blocks(ip));
    if (ino_orgtype(ip) == ino_org_extents) {
        out.line("ino_iextsize", ino_iextsize(ip));
        out.line("ino_indir.single", ino_indir(ip, 0));
        out.line("ino_indir.double", ino_indir(ip, 1));
        const std::uint32_t direct = std::min(fsb_directcnt(sb), ino_max_direct);
        for (std::uint32_t k = 0; k < direct; ++k) {
            const std::string n = "ino_direct." + std::to_string(k);
            out.line(n + ".addr", ino_direct_addr(ip, k));
            out.line(n + ".len", ino_direct_len(ip, k));
        }
    } else if (ino_orgtype(ip) == ino_org_typed) {
        // The descriptors as the words of the organisation area.
        for (std::size_t w = 0; w < ino_org_bytes / 4; ++w)
            out.line("ino_org." + std::to_string(w), kest::load_be32(ino_org(ip) + 4 * w));
    }
}

// A page-aligned buffer: the system copies into it from its cache at full
// speed, which it does not into one that is merely malloc-aligned.
struct aligned_buffer {
    explicit aligned_buffer(std::size_t n)
        : bytes(static_cast<unsigned char*>(std::aligned_alloc(page, (n + page - 1) / page * page))) {}
    ~aligned_buffer() { std::free(bytes); }
    aligned_buffer(const aligned_buffer&) = delete;
    aligned_buffer& operator=(const aligned_buffer&) = delete;
    static constexpr std::size_t page = 4096;
    unsigned char* bytes;
};

// Writes exactly ino_size bytes of the file to standard output.
int cat_file(file_system& fs, std::uint32_t ino, const std::vector<unsigned char>& inode) {
    const std::string subject = fs.inode_subject(ino);
    const message_subject about(subject);
    const std::uint64_t size = ino_size(inode.data());
    aligned_buffer buffer(std::max<std::uint64_t>(std::min<std::uint64_t>(size, cat_piece), 1));
    if (buffer.bytes == nullptr) return fail(subject, std::strerror(ENOMEM));
    unsigned char* const buf = buffer.bytes;
    // Each piece goes out in one write of its own, not through the stream's
    // small buffer; nothing has been written to standard output before.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    for (std::uint64_t at = 0; at < size;) {
        const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(size - at, cat_piece));
        errno = 0;
        const long got = fs_readi(fs.handle(), inode.data(), static_cast<std::uint32_t>(at >> 32),
                                  static_cast<std::uint32_t>(at), buf, want);
        if (got <= 0) {
            return fail(subject, got == 0 ? "unexpected end of file at byte " + std::to_string(at) +
                                                " of " + std::to_string(size)
                                          : "read at byte " + std::to_string(at) +
                                                " failed: " + errno_text());
        }
        const auto n = std::min<std::uint64_t>(static_cast<std::uint64_t>(got), want);
        if (std::fwrite(buf, 1, n, stdout) != n) return fail("standard output", errno_text());
        at += n;
    }
    return 0;
}

int map_offset(file_system& fs, std::uint32_t ino, const std::vector<unsigned char>& inode,
               std::uint64_t offset, dump_output& out) {
    const std::string subject = fs.inode_subject(ino);
    const message_subject about(subject);
    fs_bmapres res{};
    std::uint32_t runoff[2] = {0, 0};
    errno = 0;
    const int r = fs_bmap(fs.handle(), ino, fs.fileset_index(), inode.data(),
                          static_cast<std::uint32_t>(offset >> 32),
                          static_cast<std::uint32_t>(offset), runoff, &res);
    if (r != 0) {
        return fail(subject, "offset " + std::to_string(offset) + " cannot be mapped: " +
                                 std::strerror(r == 22 || errno == 0 ? EINVAL : errno));
    }
    out.line("br_off", res.br_off);
    out.line("br_len", res.br_len);
    out.line("br_blk", res.br_blk);
    out.line("br_dev", res.br_dev);
    out.line("br_runoff", (std::uint64_t{runoff[0]} << 32) | runoff[1]);
    out.line("br_buffblk", res.br_buffblk);
    out.line("br_bufoff", res.br_bufoff);
    out.line("br_buflen", res.br_buflen);
    out.line("br_bufdblk", res.br_bufdblk);
    return 0;
}

// A lookup's text answer; status 1 when there is none.
int answer(malloc_text text, dump_output& out) {
    if (text == nullptr) return status_failed;
    out.line("", std::string(text.get()));
    return 0;
}

// The specials of the zrfs entries of the mount table. The table is read
// again into a larger array while the array comes back full.
int list_mounts(dump_output& out) {
    constexpr std::size_t most = std::size_t{1} << 20;
    for (std::size_t room = 64;; room *= 2) {
        std::vector<char*> slots(room, nullptr);
        // Room for every answer before the table is read, so that each is
        // owned, and freed on every road, from the moment it is handed out.
        std::vector<malloc_text> specials;
        specials.reserve(room);
        const int n = fs_findmntent(slots.data(), static_cast<int>(room));
        const auto count = static_cast<std::size_t>(std::max(n, 0));
        for (std::size_t i = 0; i < count; ++i) specials.emplace_back(slots[i]);
        if (count < room || room >= most) {
            for (const malloc_text& s : specials) out.line("", std::string(s.get()));
            return count > 0 ? 0 : status_failed;
        }
    }
}

// The lookups read the mount table alone and print nothing when they find
// nothing: their status 1 is an answer (none), not a failure.
bool is_lookup(std::string_view verb) {
    return verb == "mounts" || verb == "mountpoint" || verb == "primary" || verb == "fsindex";
}

int query(const command_line& line, dump_output& out) {
    const std::string_view verb = line.verb;
    const char* operand = line.target;
    if (verb == "mounts") return list_mounts(out);
    if (verb == "mountpoint") {
        char* found = nullptr;
        extract_mountpoint(operand, &found);
        return answer(malloc_text(found), out);
    }
    if (verb == "primary") return answer(malloc_text(fs_find_primarybspec(operand)), out);
    if (verb == "fsindex") {
        std::uint32_t index = 0;
        if (fs_find_mntindex(operand, &index) != 0) return status_failed;
        out.line("", index);
        return 0;
    }
    if (verb == "size") {
        // A device that cannot be measured at all has ended the process.
        const std::int64_t size = determine_disk_size(operand);
        if (size <= 0) return status_failed;
        out.line("", static_cast<std::uint64_t>(size));
        return 0;
    }
    if (verb == "largefs") {
        int needed = 0;
        const int r = check_largefs(operand, &needed);
        out.line("needed", static_cast<std::uint64_t>(needed));
        return r == 0 ? 0 : status_failed;
    }
    return do_largefs(operand) == 0 ? 0 : status_failed;
}

int dump(const command_line& line, dump_output& out) {
    file_system fs(line.target);
    if (!fs.open()) return status_failed;
    if (line.verb == "super") {
        dump_super(fs, out);
        return 0;
    }
    if (line.verb == "filesets") {
        dump_filesets(fs, out);
        return 0;
    }
    if (!fs.open_fileset(line.fileset)) return status_failed;
    std::vector<unsigned char> inode;
    if (!fs.read_inode(line.ino, &inode)) return status_failed;
    if (line.verb == "inode") {
        dump_inode(inode, fs.handle()->fh_sb, out);
        return 0;
    }
    if (line.verb == "cat") return cat_file(fs, line.ino, inode);
    return map_offset(fs, line.ino, inode, line.offset, out);
}

// How a verb's lines become its JSON document.
dump_output output_for(std::string_view verb) {
    if (verb == "filesets") return dump_output(form::list, "filesets");
    if (verb == "mounts") return dump_output(form::answer_list);
    if (verb == "dolargefs") return dump_output(form::done);
    if (zrfsdump::is_query(verb)) return dump_output(form::answer);
    return dump_output(form::members);
}

int run(int argc, char** argv) {
    command_line line;
    std::string error;
    switch (zrfsdump::parse_command_line(argc, argv, &line, &error)) {
        case zrfsdump::parse_outcome::help:
            zrfsdump::print_usage(stdout);
            return 0;
        case zrfsdump::parse_outcome::usage_error:
            zr_iprintf(stderr, MM_ERROR | MM_NOGET, "%s\n", error.c_str());
            zrfsdump::print_usage(stderr);
            return status_usage;
        case zrfsdump::parse_outcome::run:
            break;
    }
    const std::string subject = line.target != nullptr ? line.target : "/etc/mnttab";
    try {
        // Every message of the library is about the operand, unless an inner
        // subject names more of it.
        const message_subject about(subject);
        dump_output out = output_for(line.verb);
        const int status = zrfsdump::is_query(line.verb) ? query(line, out) : dump(line, out);
        // A run that failed has said why and shows no document; a lookup
        // that found nothing answers null.
        if (!line.json) {
            std::fputs(out.text().c_str(), stdout);
        } else if (status == 0 || is_lookup(line.verb)) {
            std::fputs(out.json_document().c_str(), stdout);
        }
        return status;
    } catch (const std::bad_alloc&) {
        return fail(subject, std::strerror(ENOMEM));
    } catch (const std::exception& e) {
        return fail(subject, e.what());
    }
}

}  // namespace

int main(int argc, char** argv) {
    kest::install_host(argc, argv);
    zr_i18n_setup(argc > 0 && argv[0] != nullptr ? argv[0] : "zrfsdump");
    int status = run(argc, argv);
    // A write that failed on the way may have left only the stream's error flag.
    const bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    if (!written && status == 0) status = fail("standard output", errno_text());
    return status;
}
