// Small zrfs images for a fuzz corpus, laid out by the image builder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zrfsmake/zrfs_image.h"

namespace kest::test {

// Each at most 64 KiB, 1 KiB blocks, one per layout version and organisation
// of interest.
struct seed_image {
    std::string name;
    std::vector<unsigned char> bytes;
};
std::vector<seed_image> zrfs_seed_images();

// For an image of 1 KiB blocks with two direct extents: a file of 2051 KiB
// whose last block is reached through a double indirect block, past an
// all-hole single range.
kest::zrfsmake::file_desc double_indirect_file(std::uint32_t ino);

}  // namespace kest::test
