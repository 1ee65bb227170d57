// Small zrfs images for a fuzz corpus, laid out by the image builder.
#pragma once

#include <string>
#include <vector>

namespace kest::test {

// Each at most 64 KiB, 1 KiB blocks, one per layout version and organisation
// of interest.
struct seed_image {
    std::string name;
    std::vector<unsigned char> bytes;
};
std::vector<seed_image> zrfs_seed_images();

}  // namespace kest::test
