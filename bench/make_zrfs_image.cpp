// Writes a zrfs image whose fileset 999 holds, as inode 2, one file of SIZE MiB
// laid out in 16 MiB extents at 8192-byte blocks: make_zrfs_image PATH [SIZE].
// The image is written sparsely, the data generated as it goes.
#include "tests/support/zrfs_image.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fputs("usage: make_zrfs_image PATH [SIZE_MIB]\n", stderr);
        return 2;
    }
    const std::uint64_t mib = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    if (mib == 0 || mib > 65536) {
        std::fputs("make_zrfs_image: SIZE_MIB is 1 to 65536\n", stderr);
        return 2;
    }
    const std::uint64_t bytes = mib << 20;
    constexpr std::uint32_t block = 8192;
    constexpr std::uint32_t extent_blocks = (16u << 20) / block;
    kest::test::image_desc d;
    d.block_size = block;
    d.inode_size = 256;
    d.nblocks = static_cast<std::uint32_t>(bytes / block) + 4 * extent_blocks;
    kest::test::file_desc f;
    f.ino = 2;
    f.generate = [](std::uint64_t offset, unsigned char* out, std::size_t len) {
        for (std::size_t i = 0; i < len; ++i) out[i] = static_cast<unsigned char>((offset + i) * 7);
    };
    f.generated_size = bytes;
    f.run_blocks = extent_blocks;
    d.filesets = {{.index = 999, .files = {f}}};
    try {
        kest::test::zrfs_image img(d);
        img.write(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_zrfs_image: %s\n", e.what());
        return 1;
    }
    return 0;
}
