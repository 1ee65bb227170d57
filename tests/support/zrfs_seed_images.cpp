// The fuzz corpus's starting points: one small, valid image per layout version,
// between them every organisation and structure the reader walks.
#include "tests/support/zrfs_seed_images.h"

#include <stdexcept>

#include "zrfsmake/zrfs_image.h"

namespace kest::test {

using namespace kest::zrfsmake;

namespace {

std::vector<unsigned char> pattern(std::size_t n, unsigned char seed) {
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(seed + i * 7 + (i >> 8));
    return v;
}

file_desc immediate_file(std::uint32_t ino, std::size_t n) {
    return {.ino = ino, .org = file_org::immediate, .data = pattern(n, 0x41)};
}

// Data, a hole, data: three direct extents.
file_desc holed_file(std::uint32_t ino) {
    return {.ino = ino,
            .data = pattern(3 * 1024 + 100, 0x10),
            .runs = {{.blocks = 2}, {.blocks = 1, .hole = true}, {.blocks = 1}}};
}

image_desc base(std::uint32_t version, std::uint32_t nblocks) {
    image_desc d;
    d.version = version;
    d.block_size = 1024;
    d.nblocks = nblocks;
    return d;
}

seed_image seed(std::string name, const image_desc& d) {
    zrfs_image img(d);
    if (img.image_bytes() > 65536) throw std::logic_error("seed image " + name + " too large");
    return {std::move(name), img.bytes()};
}

}  // namespace

file_desc double_indirect_file(std::uint32_t ino) {
    return {.ino = ino,
            .generate =
                [](std::uint64_t offset, unsigned char* out, std::size_t len) {
                    for (std::size_t i = 0; i < len; ++i)
                        out[i] = static_cast<unsigned char>((offset + i) * 13 + 1);
                },
            .generated_size = std::uint64_t{2051} * 1024,
            .runs = {{.blocks = 1},
                     {.blocks = 1, .hole = true},
                     {.blocks = 2048, .hole = true},
                     {.blocks = 1}},
            .iextsize = 1};
}

std::vector<seed_image> zrfs_seed_images() {
    std::vector<seed_image> out;

    image_desc v1 = base(1, 40);
    v1.filesets = {{.index = 999, .files = {holed_file(2), immediate_file(3, 40)}}};
    out.push_back(seed("v1_extents_immediate", v1));

    image_desc v2 = base(2, 48);
    v2.filesets = {{.index = 999, .format = 1, .files = {holed_file(2), immediate_file(3, 96)}}};
    out.push_back(seed("v2_extents_immediate", v2));

    // Typed extents through indirect descriptors: 16-byte ones (types 1, 2) and
    // 32-byte ones with a device index (types 3, 4).
    image_desc v3 = base(3, 48);
    file_desc typed{.ino = 2,
                    .org = file_org::typed,
                    .data = pattern(4 * 1024, 0x20),
                    .runs = {{.blocks = 1}, {.blocks = 2, .hole = true}, {.blocks = 1}},
                    .typed_indirect = true};
    file_desc on_device = typed;
    on_device.ino = 3;
    on_device.device = 0;
    file_desc inline_typed{.ino = 4, .org = file_org::typed, .data = pattern(1500, 0x30)};
    v3.filesets = {{.index = 999, .format = 2, .files = {typed, on_device, inline_typed}}};
    out.push_back(seed("v3_typed", v3));

    // A single indirect block, a second inode list, the log inode's OLT record,
    // and no usage entry for the user fileset.
    image_desc v4 = base(4, 60);
    v4.log_ino = 5;
    file_desc indirect{.ino = 2, .data = pattern(12 * 1024, 0x50)};
    for (int k = 0; k < 12; ++k)
        indirect.runs.push_back({.blocks = 1, .hole = k % 2 == 1 && k < 10});
    v4.filesets = {{.index = 999,
                    .format = 3,
                    .ninodes2 = 4,
                    .usage_entry = false,
                    .files = {indirect, {.ino = 1, .list = 1, .data = pattern(700, 0x60)}}}};
    out.push_back(seed("v4_indirect_ilist2", v4));

    // A double indirect block behind an all-hole single range, two user
    // filesets with the default flag on the second, and OLT records of odd
    // lengths and unknown types.
    image_desc v5 = base(5, 62);
    v5.directcnt = 2;
    v5.log_ino = 6;
    v5.olt_records = {{.type = 1, .length = 0},
                      {.type = 2, .length = 13},
                      {.type = 3},
                      {.type = 77, .words = {1, 2, 3}},
                      {.type = 4},
                      {.type = 6}};
    const file_desc far = double_indirect_file(2);
    v5.filesets = {{.index = 999, .format = 4, .files = {far, immediate_file(3, 12)}},
                   {.index = 1000, .name = "SECOND", .flags = 0x10, .format = 4}};
    out.push_back(seed("v5_double_indirect", v5));
    return out;
}

}  // namespace kest::test
