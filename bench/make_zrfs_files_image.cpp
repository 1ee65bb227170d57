// Writes a zrfs image (version 4, 8192-byte blocks, 256-byte inodes) whose
// fileset 999 holds N regular files of BYTES bytes each (default 200), every
// one a single extent, for zrfsck's timings against the usual checker:
//
//   make_zrfs_files_image PATH N [BYTES]
//
// The image is written sparsely, the data generated as it goes. With DIR as
// a fourth operand, N files of the same size are also written there, for an
// ext4 image of the same files (mke2fs -d DIR).
#include "zrfsmake/zrfs_image.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fputs("usage: make_zrfs_files_image PATH N [BYTES [DIR]]\n", stderr);
        return 2;
    }
    const std::uint32_t n = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const std::uint64_t bytes = argc >= 4 ? std::strtoull(argv[3], nullptr, 10) : 200;
    constexpr std::uint32_t block = 8192;
    const std::uint64_t per_file = (bytes + block - 1) / block;
    try {
        kest::zrfsmake::image_desc d{.version = 4, .block_size = block, .inode_size = 256};
        d.nblocks = static_cast<std::uint32_t>(n * per_file + n / 32 + 4096);
        kest::zrfsmake::fileset_desc fs{.index = 999};
        fs.files.reserve(n);
        const auto fill = [](std::uint64_t offset, unsigned char* out, std::size_t len) {
            for (std::size_t i = 0; i < len; ++i) out[i] = static_cast<unsigned char>(offset + i);
        };
        for (std::uint32_t k = 0; k < n; ++k)
            fs.files.push_back({.ino = k + 2, .generate = fill, .generated_size = bytes});
        d.filesets = {std::move(fs)};
        const kest::zrfsmake::zrfs_image img(d);
        img.write(argv[1]);
        std::printf("files %u blocks %u\n", n, img.layout().blocks_used);
        if (argc == 5) {
            std::vector<char> data(bytes);
            for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i);
            for (std::uint32_t k = 0; k < n; ++k) {
                std::ofstream out(std::string(argv[4]) + "/f" + std::to_string(k), std::ios::binary);
                out.write(data.data(), static_cast<std::streamsize>(data.size()));
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_zrfs_files_image: %s\n", e.what());
        return 1;
    }
    return 0;
}
