// Writes the image builder's seed images into a directory, as the starting
// corpus of the fuzz targets: write_fuzz_seeds DIR.
#include "tests/support/zrfs_image.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: write_fuzz_seeds DIR\n", stderr);
        return 2;
    }
    int n = 0;
    for (const auto& seed : kest::test::zrfs_seed_images()) {
        const std::string path = std::string(argv[1]) + "/seed-" + seed.name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(seed.bytes.data()),
                  static_cast<std::streamsize>(seed.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "write_fuzz_seeds: cannot write %s\n", path.c_str());
            return 1;
        }
        ++n;
    }
    std::printf("%d seeds written\n", n);
    return 0;
}
