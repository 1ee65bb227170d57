// zrfsdump: shows a zrfs file system's structures as the library reads them
// from its device (an image file or a device node): the super block, the
// filesets, an inode, a file's bytes and the block map of a file offset; and
// answers the library's mount and device queries.
//
//   zrfsdump super DEVICE
//   zrfsdump filesets DEVICE
//   zrfsdump inode DEVICE INO [FSET]
//   zrfsdump cat DEVICE INO [FSET]
//   zrfsdump map DEVICE INO OFFSET [FSET]
//   zrfsdump mounts | mountpoint PATH | primary DIR | fsindex DIR
//   zrfsdump size DEVICE | largefs DEVICE | dolargefs DEVICE
//
// Numbers are decimal on the command line and in the output. A failure prints
// a message on standard error and exits 1; a malformed command line prints the
// usage text and exits 2. An inode that is free, or that the library does not
// hold well formed, is refused before anything of it is shown. A query prints
// its answer alone on one line; one that finds nothing prints nothing and
// exits 1.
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
#include "runtime/messages.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int status_failed = 1;
constexpr int status_usage = 2;

// What cat reads at a time: whole blocks of any block size, large enough
// that a file laid out in long extents is read in long transfers.
constexpr std::uint32_t cat_piece = 1u << 20;

[[noreturn]] void usage() {
    std::fputs("usage: zrfsdump super DEVICE\n"
               "       zrfsdump filesets DEVICE\n"
               "       zrfsdump inode DEVICE INO [FSET]\n"
               "       zrfsdump cat DEVICE INO [FSET]\n"
               "       zrfsdump map DEVICE INO OFFSET [FSET]\n"
               "       zrfsdump mounts\n"
               "       zrfsdump mountpoint PATH\n"
               "       zrfsdump primary DIR\n"
               "       zrfsdump fsindex DIR\n"
               "       zrfsdump size DEVICE\n"
               "       zrfsdump largefs DEVICE\n"
               "       zrfsdump dolargefs DEVICE\n",
               stderr);
    std::exit(status_usage);
}

// A failure the library did not report itself: the routine and the reason.
int fail(const char* routine, const std::string& reason) {
    zr_iprintf(stderr, MM_ERROR | MM_NOGET, "%s: %s\n", routine, reason.c_str());
    return status_failed;
}

// A decimal number without sign or blanks, at most max.
bool parse_number(const char* text, std::uint64_t max, std::uint64_t* value) {
    if (text[0] < '0' || text[0] > '9') return false;
    std::uint64_t v = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(*p - '0');
        if (v > (max - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

std::uint32_t number32(const char* text) {
    std::uint64_t v = 0;
    if (!parse_number(text, UINT32_MAX, &v)) usage();
    return static_cast<std::uint32_t>(v);
}

void line(const char* name, std::uint64_t value) { std::printf("%s %" PRIu64 "\n", name, value); }
void line_value(std::uint64_t value) { std::printf("%" PRIu64 "\n", value); }

// A fixed text field up to its first NUL.
void text_line(const char* name, const unsigned char* field, std::size_t width) {
    const std::size_t n = ::strnlen(reinterpret_cast<const char*>(field), width);
    std::printf("%s %.*s\n", name, static_cast<int>(n), reinterpret_cast<const char*>(field));
}

// The file system on a device, closed with everything it holds at the end.
class file_system {
public:
    file_system() = default;
    ~file_system() {
        if (fset_open_) fset_close(&fset_);
    }
    file_system(const file_system&) = delete;
    file_system& operator=(const file_system&) = delete;

    // Opened read-only with the magic, version and full checks; the library
    // says what was wrong.
    bool open(const char* device) {
        if (!fh_) {
            fail("zrfsdump", std::strerror(ENOMEM));
            return false;
        }
        return fh_.open(device, 0, FSO_MAGIC | FSO_VERSION | FSO_FULL) == nullptr;
    }

    // The fileset of that index, or the one opened when no name is asked for.
    bool open_fileset(const char* index) {
        const char* failed = index != nullptr ? fset_open(fh_.get(), &fset_, number32(index))
                                              : fset_get(fh_.get(), &fset_, nullptr);
        fset_open_ = failed == nullptr;
        return fset_open_;
    }

    // The image of inode ino of the open fileset (ino_image_bytes and more),
    // once the library holds it a well-formed inode in use. Nothing of it is
    // used, and nothing is sized from the super block, before the library's
    // checks have passed.
    bool read_inode(std::uint32_t ino, std::vector<unsigned char>* image) {
        const unsigned char* sb = fh_->fh_sb;
        // A slot is sized from the block size only where the geometry holds:
        // a block of at most 64 KiB with room for every inode of it.
        if (!fsb_inode_geometry_ok(sb)) {
            fail("zrfsdump", inode_name(ino) +
                                 " cannot be read: the super block's inode geometry does not hold");
            return false;
        }
        const std::uint32_t slot = fsb_blksize(sb) / fsb_inoperblk(sb);
        image->assign(std::max<std::size_t>(slot, ino_image_bytes), 0);
        std::uint32_t count = 0;
        if (fset_iread(fh_.get(), &fset_, ino, image->data(), slot, &count) != nullptr) return false;
        if (count == 0) {
            fail("fset_iread", "inode " + std::to_string(ino) + " out of range");
            return false;
        }
        // A free slot and an image the library calls malformed (a size past
        // what a block map can answer among them) are no file to show.
        if (ino_mode(image->data()) == 0) {
            fail("zr_ino_validate", inode_name(ino) + " is free (mode 0)");
            return false;
        }
        if (zr_ino_validate(image->data(), sb) != 0) {
            fail("zr_ino_validate", inode_name(ino) + " is not a valid inode");
            return false;
        }
        return true;
    }

    fs_handle* handle() { return fh_.get(); }
    std::uint32_t fileset_index() const { return fsh_index(fset_.fst_header); }

private:
    std::string inode_name(std::uint32_t ino) const {
        return "inode " + std::to_string(ino) + " of fileset " + std::to_string(fileset_index());
    }

    fs_handle_owner fh_;
    fset_handle fset_{};
    bool fset_open_ = false;
};

int dump_super(file_system& fs) {
    const unsigned char* sb = fs.handle()->fh_sb;
    line("fsb_magic", fsb_magic(sb));
    line("fsb_version", fsb_version(sb));
    line("fsb_blksize", fsb_blksize(sb));
    line("fsb_nblocks", fsb_nblocks(sb));
    line("fsb_blklimit", fsb_blklimit(sb));
    line("fsb_ninodes", fsb_ninodes(sb));
    line("fsb_immedbytes", fsb_immedbytes(sb));
    line("fsb_directcnt", fsb_directcnt(sb));
    line("fsb_unit0", fsb_unit0(sb));
    line("fsb_unitdata", fsb_unitdata(sb));
    line("fsb_v1_ilist0", fsb_v1_ilist0(sb));
    line("fsb_unitlen", fsb_unitlen(sb));
    line("fsb_v1_unitiblks", fsb_v1_unitiblks(sb));
    line("fsb_unitdblks", fsb_unitdblks(sb));
    line("fsb_inoperblk", fsb_inoperblk(sb));
    line("fsb_v1_unitinos", fsb_v1_unitinos(sb));
    line("fsb_extblks", fsb_extblks(sb));
    line("fsb_blkshift", fsb_blkshift(sb));
    line("fsb_blkmask", fsb_blkmask(sb));
    line("fsb_blkoffmask", fsb_blkoffmask(sb));
    line("fsb_checksum", fsb_checksum(sb));
    text_line("fsb_fname", fsb_fname(sb), fsb_name_bytes);
    text_line("fsb_fpack", fsb_fpack(sb), fsb_name_bytes);
    line("fsb_oltblk", fsb_oltblk(sb));
    line("fsb_oltlen", fsb_oltlen(sb));
    line("fsb_inodesize", fsb_inodesize(sb));
    line("fsb_checksum2", fsb_checksum2(sb));
    line("fsb_checksum3", fsb_checksum3(sb));
    return 0;
}

int dump_filesets(file_system& fs) {
    const fs_handle* fh = fs.handle();
    for (int i = 0; i < fh->fh_nfsets; ++i) line("fileset", fh->fh_fsetidx[i]);
    return 0;
}

int dump_inode(const std::vector<unsigned char>& inode, const unsigned char* sb) {
    const unsigned char* ip = inode.data();
    line("ino_mode", ino_mode(ip));
    line("ino_size", ino_size(ip));
    line("ino_orgtype", ino_orgtype(ip));
    line("ino_blocks", ino_blocks(ip));
    if (ino_orgtype(ip) == ino_org_extents) {
        line("ino_iextsize", ino_iextsize(ip));
        line("ino_indir.single", ino_indir(ip, 0));
        line("ino_indir.double", ino_indir(ip, 1));
        const std::uint32_t direct = std::min(fsb_directcnt(sb), ino_max_direct);
        for (std::uint32_t k = 0; k < direct; ++k) {
            const std::string n = "ino_direct." + std::to_string(k);
            line((n + ".addr").c_str(), ino_direct_addr(ip, k));
            line((n + ".len").c_str(), ino_direct_len(ip, k));
        }
    } else if (ino_orgtype(ip) == ino_org_typed) {
        // The descriptors as the words of the organisation area.
        for (std::size_t w = 0; w < ino_org_bytes / 4; ++w) {
            const std::string n = "ino_org." + std::to_string(w);
            line(n.c_str(), kest::load_be32(ino_org(ip) + 4 * w));
        }
    }
    return 0;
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
int cat_file(file_system& fs, const std::vector<unsigned char>& inode) {
    const std::uint64_t size = ino_size(inode.data());
    aligned_buffer buffer(std::max<std::uint64_t>(std::min<std::uint64_t>(size, cat_piece), 1));
    if (buffer.bytes == nullptr) return fail("zrfsdump", std::strerror(ENOMEM));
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
            return fail("fs_readi", got == 0 ? std::string("unexpected end of file")
                                             : std::strerror(errno != 0 ? errno : EIO));
        }
        const auto n = std::min<std::uint64_t>(static_cast<std::uint64_t>(got), want);
        if (std::fwrite(buf, 1, n, stdout) != n) {
            return fail("standard output", std::strerror(errno != 0 ? errno : EIO));
        }
        at += n;
    }
    return 0;
}

int map_offset(file_system& fs, std::uint32_t ino, const std::vector<unsigned char>& inode,
               std::uint64_t offset) {
    fs_bmapres res{};
    std::uint32_t runoff[2] = {0, 0};
    errno = 0;
    const int r = fs_bmap(fs.handle(), ino, fs.fileset_index(), inode.data(),
                          static_cast<std::uint32_t>(offset >> 32),
                          static_cast<std::uint32_t>(offset), runoff, &res);
    if (r != 0) {
        return fail("fs_bmap", "offset " + std::to_string(offset) + " cannot be mapped: " +
                                   std::strerror(r == 22 || errno == 0 ? EINVAL : errno));
    }
    line("br_off", res.br_off);
    line("br_len", res.br_len);
    line("br_blk", res.br_blk);
    line("br_dev", res.br_dev);
    line("br_runoff", (std::uint64_t{runoff[0]} << 32) | runoff[1]);
    line("br_buffblk", res.br_buffblk);
    line("br_bufoff", res.br_bufoff);
    line("br_buflen", res.br_buflen);
    line("br_bufdblk", res.br_bufdblk);
    return 0;
}

// A query's text answer on a line of its own; nothing, and status 1, when
// there is none.
int answer(malloc_text text) {
    if (text == nullptr) return status_failed;
    std::printf("%s\n", text.get());
    return 0;
}

// The specials of the zrfs entries of the mount table. The table is read
// again into a larger array while the array comes back full.
int list_mounts() {
    constexpr std::size_t most = std::size_t{1} << 20;
    std::vector<char*> slots(64, nullptr);
    for (;;) {
        const int n = fs_findmntent(slots.data(), static_cast<int>(slots.size()));
        const auto count = static_cast<std::size_t>(n);
        if (count < slots.size() || slots.size() >= most) {
            for (std::size_t i = 0; i < count; ++i) {
                std::printf("%s\n", slots[i]);
                std::free(slots[i]);
            }
            return count > 0 ? 0 : status_failed;
        }
        for (std::size_t i = 0; i < count; ++i) std::free(slots[i]);
        slots.assign(slots.size() * 2, nullptr);
    }
}

// The mount and device queries: the status, or -1 when verb is none of them.
int query(std::string_view verb, int argc, char** argv) {
    const bool no_operand = verb == "mounts";
    const bool one_operand = verb == "mountpoint" || verb == "primary" || verb == "fsindex" ||
                             verb == "size" || verb == "largefs" || verb == "dolargefs";
    if (!no_operand && !one_operand) return -1;
    if (argc != (no_operand ? 2 : 3)) usage();
    if (no_operand) return list_mounts();
    char* operand = argv[2];
    if (verb == "mountpoint") {
        char* found = nullptr;
        extract_mountpoint(operand, &found);
        return answer(malloc_text(found));
    }
    if (verb == "primary") return answer(malloc_text(fs_find_primarybspec(operand)));
    if (verb == "fsindex") {
        std::uint32_t index = 0;
        if (fs_find_mntindex(operand, &index) != 0) return status_failed;
        line_value(index);
        return 0;
    }
    if (verb == "size") {
        // A device that cannot be measured at all has ended the process.
        const std::int64_t size = determine_disk_size(operand);
        if (size == 0) return status_failed;
        std::printf("%" PRId64 "\n", size);
        return 0;
    }
    if (verb == "largefs") {
        int needed = 0;
        const int r = check_largefs(operand, &needed);
        std::printf("needed %d\n", needed);
        return r == 0 ? 0 : status_failed;
    }
    return do_largefs(operand) == 0 ? 0 : status_failed;
}

int run(int argc, char** argv) {
    if (argc < 2) usage();
    if (const int status = query(argv[1], argc, argv); status >= 0) return status;
    if (argc < 3) usage();
    const std::string_view verb = argv[1];
    const char* device = argv[2];
    // Operands after DEVICE: INO for inode and cat, INO OFFSET for map; one
    // more may name the fileset.
    std::size_t fixed = 0;
    if (verb == "super" || verb == "filesets") {
        if (argc != 3) usage();
    } else if (verb == "inode" || verb == "cat") {
        fixed = 1;
    } else if (verb == "map") {
        fixed = 2;
    } else {
        usage();
    }
    const auto operands = static_cast<std::size_t>(argc - 3);
    if (fixed > 0 && (operands < fixed || operands > fixed + 1)) usage();
    std::uint32_t ino = 0;
    std::uint64_t offset = 0;
    if (fixed > 0) ino = number32(argv[3]);
    if (fixed == 2 && !parse_number(argv[4], UINT64_MAX, &offset)) usage();
    const char* fileset = operands > fixed ? argv[3 + fixed] : nullptr;
    if (fileset != nullptr) number32(fileset);

    file_system fs;
    if (!fs.open(device)) return status_failed;
    if (verb == "super") return dump_super(fs);
    if (verb == "filesets") return dump_filesets(fs);
    if (!fs.open_fileset(fileset)) return status_failed;
    std::vector<unsigned char> inode;
    if (!fs.read_inode(ino, &inode)) return status_failed;
    if (verb == "inode") return dump_inode(inode, fs.handle()->fh_sb);
    if (verb == "cat") return cat_file(fs, inode);
    return map_offset(fs, ino, inode, offset);
}

}  // namespace

int main(int argc, char** argv) {
    kest::install_host(argc, argv);
    zr_i18n_setup(argc > 0 && argv[0] != nullptr ? argv[0] : "zrfsdump");
    int status = run(argc, argv);
    if (std::fflush(stdout) != 0 && status == 0)
        status = fail("standard output", std::strerror(errno != 0 ? errno : EIO));
    return status;
}
