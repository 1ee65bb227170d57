/*
 * Builds nodes, images and mounts straight in the simulated root's records, without running a
 * process. A node must be made before bytes are put in it, because put_bytes finds the image
 * through the node's record. Super blocks are laid out in memory as big-endian fields and then
 * written by that same path. Failures of the simulator's calls are reported as test failures.
 */
#include "tests/support/sim_mount_fixture.h"

#include <filesystem>
#include <fstream>

#include "host/big_endian.h"
#include "host/sim/mount_records.h"
#include "host/sim/node_table.h"

namespace kest::test {

std::string sim_mount_fixture::image_node(const std::string& path, char type,
                                          std::string_view role, std::uint64_t bytes,
                                          devno_t major) {
    std::error_code ec;
    std::filesystem::create_directories(
        std::filesystem::path(root_.real(path)).parent_path(), ec);
    // The path must start with a slash, which is dropped; the others become dots, so
    // /dev/zr/dsk/dg/vol has the image dev.zr.dsk.dg.vol.
    std::string image = path.substr(1);
    for (char& c : image) c = c == '/' ? '.' : c;
    std::string error;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(sim::create_image(root_, image, bytes, &error)) << error;
    sim::node_record n;
    n.path = path;
    n.type = type;
    n.major = major;
    n.minor = ++next_minor_;
    n.role = std::string(role);
    n.set(sim::key_image, image);
    EXPECT_TRUE(sim::add_node(root_, n, &error)) << error;
    return path;
}

void sim_mount_fixture::volume_pair(const std::string& dg, const std::string& vol,
                                    std::uint64_t bytes) {
    const std::string block = image_node("/dev/zr/dsk/" + dg + "/" + vol, 'b', sim::role_volume,
                                         bytes, 260);
    std::error_code ec;
    std::filesystem::create_directories(root_.real("/dev/zr/rdsk/" + dg), ec);
    sim::node_record n;
    // The raw node starts as a copy of the block node's record, so it keeps the same minor number
    // and image; bytes written through one name are seen through the other.
    ASSERT_TRUE(sim::find_node(root_, block, &n));
    n.path = "/dev/zr/rdsk/" + dg + "/" + vol;
    n.type = 'c';
    n.major = 261;
    std::string error;
    ASSERT_TRUE(sim::add_node(root_, n, &error)) << error;
}

void sim_mount_fixture::put_bytes(const std::string& node, std::uint64_t offset,
                                  const std::string& bytes) {
    sim::node_record n;
    ASSERT_TRUE(sim::find_node(root_, node, &n)) << node;
    // Opening for both reading and writing keeps the rest of the image, and fails if the image is
    // missing instead of creating it.
    std::fstream f(sim::image_path(root_, n.get(sim::key_image)),
                   std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f.good()) << node;
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(f.good()) << node;
}

std::string sim_mount_fixture::super_block_bytes(const sim_super_block& sb) {
    // Ends just after the second name: 0x162 plus 6 bytes is 0x168.
    std::string bytes(0x168, '\0');
    auto* p = reinterpret_cast<unsigned char*>(bytes.data());
    store_be32(p + 0x000, sb.magic);
    store_be32(p + 0x020, sb.blksize);
    store_be32(p + 0x024, sb.nblocks);
    store_be32(p + 0x02C, sb.ninodes);
    // As many bytes are replaced as are put in, so later offsets do not shift. A name of four
    // characters leaves two NULs, and one of eight is cut to six.
    bytes.replace(0x15C, std::min<std::size_t>(sb.fname.size(), 6), sb.fname.substr(0, 6));
    bytes.replace(0x162, std::min<std::size_t>(sb.fpack.size(), 6), sb.fpack.substr(0, 6));
    bytes.resize(0x168);
    return bytes;
}

void sim_mount_fixture::put_super_block(const std::string& node, const sim_super_block& sb) {
    put_bytes(node, 8192, super_block_bytes(sb));
}

void sim_mount_fixture::mount(const std::string& special, const std::string& dir,
                              const std::string& options, const std::string& type) {
    sim::mount_record m;
    m.special = special;
    m.dir = dir;
    m.options = options;
    m.type = type;
    std::string error;
    ASSERT_TRUE(sim::add_mount(root_, m, &error)) << error;
}

void sim_mount_fixture::mountset(const std::string& dir, const std::vector<std::string>& words) {
    sim::mount_overrides changes;
    std::string error;
    // All the words are parsed before anything is stored, so a bad word leaves the mount's
    // overrides as they were.
    ASSERT_TRUE(sim::parse_mount_overrides(root_, words, &changes, &error)) << error;
    ASSERT_TRUE(sim::set_mount_overrides(root_, dir, changes, &error)) << error;
}

}  // namespace kest::test
