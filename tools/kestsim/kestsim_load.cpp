// kestsim load: puts the bytes of a file of the real machine at the start of a
// volume or slice node's image, so that a test can read a file system image
// from a block or character device.
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "host/sim/node_table.h"
#include "host/sim/sim_root.h"
#include "host/sim/state_text.h"
#include "runtime/messages.h"
#include "runtime/raw_device.h"
#include "tools/kestsim/kestsim_verbs.h"

namespace kestsim {
namespace {

// Written in pieces of this size; the device keeps a piece of zeros a hole.
constexpr std::size_t piece = 1 << 20;

}  // namespace

int verb_load(const verb_call& call) {
    const std::string& node_path = call.args[0];
    const std::string& file = call.args[1];
    const kest::sim::sim_root& root = *call.root;

    kest::sim::node_record node;
    if (!kest::sim::find_node(root, node_path, &node) ||
        (node.role != kest::sim::role_volume && node.role != kest::sim::role_slice)) {
        complain(node_path + " is not a volume or slice node");
        return status_failed;
    }
    struct stat image {};
    if (::stat(kest::sim::image_path(root, node.get(kest::sim::key_image)).c_str(), &image) != 0) {
        complain("the image of " + node_path + " is missing: " + kest::sim::error_text(errno));
        return status_failed;
    }
    std::ifstream in(file, std::ios::binary);
    struct stat source {};
    if (!in || ::stat(file.c_str(), &source) != 0 || !S_ISREG(source.st_mode)) {
        complain("cannot read the file " + file);
        return status_failed;
    }
    // Refused before anything is written, so a failed load changes nothing.
    if (source.st_size > image.st_size) {
        complain(file + " holds " + std::to_string(source.st_size) + " bytes, more than the " +
                 std::to_string(image.st_size) + " of " + node_path);
        return status_failed;
    }

    zr_i18n_setup(verb_message_name());
    const int fd = ks_ropen(node_path.c_str(), O_WRONLY, 0, 1);
    if (fd < 0) return status_failed;
    std::vector<char> buf(piece);
    bool ok = true;
    std::int64_t done = 0;
    while (ok && done < source.st_size) {
        in.read(buf.data(), static_cast<std::streamsize>(piece));
        const auto got = static_cast<long>(in.gcount());
        if (got <= 0) {
            complain("cannot read the file " + file);
            ok = false;
            break;
        }
        const long put = ks_rwrite(fd, buf.data(), got, node_path.c_str());
        if (put != got) {
            if (put >= 0) complain("short write to " + node_path);
            ok = false;
        }
        done += got;
    }
    if (ks_rclose(fd) != 0 && ok) {
        complain("cannot close " + node_path + ": " + kest::sim::error_text(errno));
        ok = false;
    }
    return ok ? status_ok : status_failed;
}

}  // namespace kestsim
