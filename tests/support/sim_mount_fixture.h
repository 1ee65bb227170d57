// The fixture of the simulated host's own tests of mounts and of the requests
// of volumes, mount points and the portal: a driver_fixture (its journal and
// fail rules) with image-backed device nodes, bytes put into their images,
// hand-made zrfs super blocks, and mounts made as `kestsim mount` and
// `kestsim mountset` make them, in-process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/driver_fixture.h"

namespace kest::test {

// The super block fields that a mounted zrfs file system reports.
struct sim_super_block {
    std::uint32_t magic = 0xA501FCF5;
    std::uint32_t blksize = 1024;
    std::uint32_t nblocks = 0;
    std::uint32_t ninodes = 0;
    std::string fname;  // up to 6 bytes are written
    std::string fpack;
};

class sim_mount_fixture : public driver_fixture {
protected:
    // A node of the given role whose image (named after the node) has bytes
    // bytes; its directory is made when missing. Returns the path.
    std::string image_node(const std::string& path, char type, std::string_view role,
                           std::uint64_t bytes, devno_t major = 250);
    // The block and raw nodes /dev/zr/dsk/DG/VOL and /dev/zr/rdsk/DG/VOL of one
    // volume image, as a volume record of the volume manager would have them.
    void volume_pair(const std::string& dg, const std::string& vol, std::uint64_t bytes);

    // Writes bytes into a node's image at offset.
    void put_bytes(const std::string& node, std::uint64_t offset, const std::string& bytes);
    // A super block's bytes from byte 0 of the block (through fsb_fpack).
    static std::string super_block_bytes(const sim_super_block& sb);
    // Puts a super block at zrfs_sb_offset of a node's image.
    void put_super_block(const std::string& node, const sim_super_block& sb);

    void mount(const std::string& special, const std::string& dir,
               const std::string& options = "rw", const std::string& type = "zrfs");
    void mountset(const std::string& dir, const std::vector<std::string>& words);

private:
    devno_t next_minor_ = 0;
};

}  // namespace kest::test
