// kestsim volume, slice, dirty and volcap: the volume manager's volumes and the
// disk slices of the simulated host, made as clean log volumes by the log
// administration library itself (or left blank), the dirty mark on a log
// volume, and a volume's large-file capability.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/host.h"
#include "host/sim/device_minors.h"
#include "host/sim/node_table.h"
#include "host/sim/sim_root.h"
#include "host/sim/state_text.h"
#include "host/sim/volume_db.h"
#include "logadmin/superblock.h"
#include "logadmin/volume_init.h"
#include "runtime/host_fd.h"
#include "runtime/raw_device.h"
#include "runtime/messages.h"
#include "tools/kestsim/kestsim_verbs.h"

namespace kestsim {
namespace {

using kest::devno_t;
using kest::sim::node_record;
using kest::sim::sim_root;

constexpr std::uint64_t default_blocks = 83968;
// The disk queries report sizes as 32-bit block counts.
constexpr std::uint64_t max_blocks = INT32_MAX;

// A volume, disk group or slice name: one path component that a node path
// can hold (no blanks or control characters), not taken for an option when
// it is handed to the volume manager's tools.
bool valid_name(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name[0] == '-') return false;
    for (unsigned char c : name) {
        if (c <= ' ' || c == 0x7f || c == '/') return false;
    }
    return true;
}

bool parse_blocks(const std::vector<std::string>& args, std::size_t at, std::uint64_t* blocks) {
    *blocks = default_blocks;
    if (at >= args.size()) return true;
    if (!kest::sim::parse_decimal(args[at], max_blocks, blocks) || *blocks == 0) {
        complain("BLOCKS is a number of 512-byte blocks from 1 to " + std::to_string(max_blocks) +
                 ", not '" + args[at] + "'");
        return false;
    }
    return true;
}

bool exists_real(const std::string& real) {
    struct stat st;
    return ::lstat(real.c_str(), &st) == 0;
}

// What a device under construction has made so far; unless kept, all of it
// is removed again, so that a refused device leaves nothing behind. (The
// verb's transaction takes back the records; the files are undone here.)
class construction {
public:
    explicit construction(const sim_root& root) : root_(root) {}
    construction(const construction&) = delete;
    construction& operator=(const construction&) = delete;
    ~construction() {
        if (kept_) return;
        std::string ignored;
        for (auto it = nodes_.rbegin(); it != nodes_.rend(); ++it)
            kest::sim::remove_node(root_, *it, &ignored);
        if (!image_.empty()) kest::sim::remove_image(root_, image_, &ignored);
        for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) ::rmdir(it->c_str());
    }

    // Makes the simulated directory path unless it is one already.
    bool directory(const std::string& path) {
        std::string real = root_.real(path);
        struct stat st;
        if (::stat(real.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return true;
            complain(path + " exists and is not a directory");
            return false;
        }
        if (::mkdir(real.c_str(), 0755) != 0) {
            complain("cannot make the directory " + path + ": " + kest::sim::error_text(errno));
            return false;
        }
        dirs_.push_back(real);
        return true;
    }

    bool image(const std::string& name, std::uint64_t bytes) {
        std::string error;
        if (!kest::sim::create_image(root_, name, bytes, &error)) {
            complain(error);
            return false;
        }
        image_ = name;
        return true;
    }

    bool node(const node_record& node) {
        std::string error;
        if (!kest::sim::add_node(root_, node, &error)) {
            complain(error);
            return false;
        }
        nodes_.push_back(node.path);
        return true;
    }

    void keep() { kept_ = true; }

private:
    const sim_root& root_;
    std::vector<std::string> dirs_;  // real paths, in the order they were made
    std::string image_;
    std::vector<std::string> nodes_;
    bool kept_ = false;
};

// Makes the node at raw_path a clean log volume with the library's own
// routines, as the tools that create log volumes do. The image is new, made
// by truncation, so it reads as zeros already: clearing it (ks_zero_vol)
// would write the whole volume for nothing, and the volume gets only what its
// layout needs, the super block copies and the maps. The library prints its
// messages; false after one.
bool initialise(const std::string& raw_path, const std::string& name, const char* dg) {
    zr_i18n_setup(verb_message_name());
    host_fd fd(ks_ropen(raw_path.c_str(), O_RDWR, 0, 1));
    if (fd.get() < 0) return false;
    const char* path = raw_path.c_str();
    if (ks_build_sb(name.c_str(), path, dg, fd.get()) != 0) return false;
    ks_build_map();
    if (ks_init_vol(path, fd.get()) != 0) return false;
    if (fd.close() != 0) {
        complain("cannot close " + raw_path + ": " + kest::sim::error_text(errno));
        return false;
    }
    return true;
}

node_record device_node(const std::string& path, char type, devno_t major, devno_t minor,
                        std::string_view role, const std::string& image) {
    node_record node;
    node.path = path;
    node.type = type;
    node.major = major;
    node.minor = minor;
    node.role = std::string(role);
    node.set(kest::sim::key_image, image);
    return node;
}

// The slice number a slice name gives: the digits after its trailing 's',
// 0 when the name does not end so. False for a number past the disk
// queries' range.
bool slice_number(const std::string& name, std::uint64_t* slice) {
    *slice = 0;
    std::size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
    if (digits == name.size() || digits == 0 || name[digits - 1] != 's') return true;
    return kest::sim::parse_decimal(std::string_view(name).substr(digits), INT_MAX, slice);
}

// Reads or writes one super block copy at block; the library's wrappers
// report a failure.
bool super_block_io(int fd, const char* path, std::uint32_t block, unsigned char* sb, bool write) {
    if (ks_rlseek(fd, static_cast<std::int64_t>(block) * ks_block_size, SEEK_SET, path) != 0)
        return false;
    long n = write ? ks_rwrite(fd, sb, static_cast<long>(ks_sb_bytes), path)
                   : ks_rread(fd, sb, static_cast<long>(ks_sb_bytes), path);
    if (n != static_cast<long>(ks_sb_bytes)) {
        if (n >= 0) complain(std::string(path) + ": short " + (write ? "write" : "read") +
                             " of the super block at block " + std::to_string(block));
        return false;
    }
    return true;
}

void mark_dirty(unsigned char* sb) {
    unsigned char* own = ks_sb_vol(sb, ks_sb_get(sb, ks_sb_off::volidx));
    ks_vr_set(own, ks_vr_off::flags, ks_vr_get(own, ks_vr_off::flags) | KS_VR_DIRTY);
}

}  // namespace

int verb_volume(const verb_call& call) {
    std::vector<std::string> args = call.args;
    bool blank = !args.empty() && args[0] == "--blank";
    if (blank) args.erase(args.begin());
    if (args.size() < 2 || args.size() > 3) {
        complain("volume takes [--blank] DG VOL [BLOCKS]");
        return status_usage;
    }
    const std::string& dg = args[0];
    const std::string& vol = args[1];
    if (!valid_name(dg) || !valid_name(vol)) {
        complain("a disk group or volume name is one path component without blanks, not "
                 "beginning with '-'");
        return status_usage;
    }
    std::uint64_t blocks = 0;
    if (!parse_blocks(args, 2, &blocks)) return status_usage;

    // The verb runs in one write transaction (kestsim.cpp): no other run
    // makes a volume or takes its minor meanwhile.
    const sim_root& root = *call.root;
    std::string error;
    kest::sim::volume_record rec;
    rec.dg = dg;
    rec.name = vol;
    rec.length = blocks;
    kest::sim::volume_record existing;
    bool found = false;
    if (!kest::sim::find_volume(root, dg, vol, &existing, &found, &error)) {
        complain(error);
        return status_failed;
    }
    if (found || exists_real(root.real(rec.raw_path())) ||
        exists_real(root.real(rec.block_path()))) {
        complain("volume " + dg + "/" + vol + " already exists");
        return status_failed;
    }
    const std::string image_prefix = "zrvol.";
    if (!kest::sim::choose_minor(root, rec.block_major, rec.raw_major, image_prefix, &rec.minor,
                                 &error)) {
        complain(error);
        return status_failed;
    }
    const std::string image = image_prefix + std::to_string(rec.minor);

    construction made(root);
    if (!made.directory(std::string(kest::sim::volume_raw_dir) + "/" + dg) ||
        !made.directory(std::string(kest::sim::volume_block_dir) + "/" + dg) ||
        !made.image(image, blocks * ks_block_size) ||
        !made.node(device_node(rec.raw_path(), 'c', rec.raw_major, rec.minor,
                               kest::sim::role_volume, image)) ||
        !made.node(device_node(rec.block_path(), 'b', rec.block_major, rec.minor,
                               kest::sim::role_volume, image))) {
        return status_failed;
    }
    if (!blank && !initialise(rec.raw_path(), vol, dg.c_str())) return status_failed;
    if (!kest::sim::add_volume(root, rec, &error)) {
        complain(error);
        return status_failed;
    }
    made.keep();
    return status_ok;
}

int verb_slice(const verb_call& call) {
    std::vector<std::string> args = call.args;
    const bool blank = !args.empty() && args[0] == "--blank";
    if (blank) args.erase(args.begin());
    if (args.empty() || args.size() > 2) {
        complain("slice takes [--blank] NAME [BLOCKS]");
        return status_usage;
    }
    const std::string& name = args[0];
    if (!valid_name(name)) {
        complain("a slice name is one path component without blanks, not beginning with '-'");
        return status_usage;
    }
    std::uint64_t blocks = 0;
    if (!parse_blocks(args, 1, &blocks)) return status_usage;
    std::uint64_t slice = 0;
    if (!slice_number(name, &slice)) {
        complain("the slice number of " + name + " is too large");
        return status_failed;
    }

    const sim_root& root = *call.root;
    const std::string block_path = "/dev/dsk/" + name;
    const std::string raw_path = "/dev/rdsk/" + name;
    std::string error;
    // Slices have no records: only the node table and the images hold their
    // minors, chosen inside the verb's transaction as for volumes.
    if (exists_real(root.real(raw_path)) || exists_real(root.real(block_path))) {
        complain("slice " + name + " already exists");
        return status_failed;
    }
    const std::string image_prefix = "slice.";
    devno_t minor = 0;
    if (!kest::sim::choose_minor(root, kest::sim::slice_block_major, kest::sim::slice_raw_major,
                                 image_prefix, &minor, &error)) {
        complain(error);
        return status_failed;
    }
    const std::string image = image_prefix + std::to_string(minor);
    node_record raw = device_node(raw_path, 'c', kest::sim::slice_raw_major, minor,
                                  kest::sim::role_slice, image);
    node_record block = device_node(block_path, 'b', kest::sim::slice_block_major, minor,
                                    kest::sim::role_slice, image);
    raw.set(kest::sim::key_slice, std::to_string(slice));
    block.set(kest::sim::key_slice, std::to_string(slice));

    construction made(root);
    if (!made.image(image, blocks * ks_block_size) || !made.node(raw) || !made.node(block) ||
        (!blank && !initialise(raw_path, name, nullptr))) {
        return status_failed;
    }
    made.keep();
    return status_ok;
}

int verb_dirty(const verb_call& call) {
    const std::string& path = call.args[0];
    node_record node;
    if (!kest::sim::find_node(*call.root, path, &node) ||
        (node.role != kest::sim::role_volume && node.role != kest::sim::role_slice)) {
        complain(path + " is not a volume or slice node");
        return status_failed;
    }
    zr_i18n_setup(verb_message_name());
    host_fd fd(ks_ropen(path.c_str(), O_RDWR, 0, 1));
    if (fd.get() < 0) return status_failed;

    // Both copies are read and checked before either is written, so that a
    // volume that is not a log volume is left as it was.
    std::vector<unsigned char> sb1(ks_sb_bytes), sb2(ks_sb_bytes);
    if (!super_block_io(fd.get(), path.c_str(), ks_sb1_blk, sb1.data(), false)) return status_failed;
    if (!ks_sb_valid(sb1.data())) {
        complain(path + ": super block copy 1 is not valid: not a log volume");
        return status_failed;
    }
    const unsigned char* own = ks_sb_vol(sb1.data(), ks_sb_get(sb1.data(), ks_sb_off::volidx));
    const std::uint32_t sb2_blk = ks_vr_get(own, ks_vr_off::sb2_blk);
    if (!super_block_io(fd.get(), path.c_str(), sb2_blk, sb2.data(), false)) return status_failed;
    if (!ks_sb_valid(sb2.data())) {
        complain(path + ": super block copy 2 (block " + std::to_string(sb2_blk) +
                 ") is not valid");
        return status_failed;
    }
    mark_dirty(sb1.data());
    mark_dirty(sb2.data());
    if (!super_block_io(fd.get(), path.c_str(), ks_sb1_blk, sb1.data(), true) ||
        !super_block_io(fd.get(), path.c_str(), sb2_blk, sb2.data(), true)) {
        return status_failed;
    }
    if (fd.close() != 0) {
        complain("cannot close " + path + ": " + kest::sim::error_text(errno));
        return status_failed;
    }
    return status_ok;
}

int verb_volcap(const verb_call& call) {
    const std::string& dg = call.args[0];
    const std::string& vol = call.args[1];
    const std::string& bit = call.args[2];
    if (bit != "0" && bit != "1") {
        complain("the capability bit is 0 or 1, not '" + bit + "'");
        return status_usage;
    }
    const sim_root& root = *call.root;
    std::string error;
    kest::sim::volume_record found_rec;
    bool found = false;
    if (!kest::sim::find_volume(root, dg, vol, &found_rec, &found, &error)) {
        complain(error);
        return status_failed;
    }
    if (!found) {
        complain("no volume " + dg + "/" + vol);
        return status_failed;
    }
    const kest::sim::volume_record* rec = &found_rec;
    // The bit belongs to the volume: both its nodes answer with it.
    const std::string value = bit == "1" ? "1" : "";
    for (const std::string& path : {rec->raw_path(), rec->block_path()}) {
        if (!kest::sim::set_node_datum(root, path, kest::sim::key_largefs, value, &error)) {
            complain(error);
            return status_failed;
        }
    }
    return status_ok;
}

}  // namespace kestsim
