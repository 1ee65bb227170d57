// Shared pieces of the file-system library's unit tests: the real host (with
// its faults) installed, messages in their default texts, a temporary
// directory for image files, and hand-made super block images.
//
// The super block helpers compute the checksums on their own, from the
// layout alone, so that a fault in the library's checksums cannot hide.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/big_endian.h"
#include "runtime/catalogue.h"
#include "runtime/messages.h"
#include "tests/support/fault_posix_host.h"
#include "tests/support/files.h"

namespace kest::test {

inline void put32(std::vector<unsigned char>& buf, std::size_t off, std::uint32_t v) {
    store_be32(buf.data() + off, v);
}
inline void put64(std::vector<unsigned char>& buf, std::size_t off, std::uint64_t v) {
    store_be64(buf.data() + off, v);
}

// A hand-made inode image of 184 bytes: its mode, size, organisation and blocks
// held, and for organisation 1 the indirect extent size, the single and double
// indirect addresses and the direct extents as (address, length) pairs.
struct inode_desc {
    std::uint32_t mode = 0x8000;
    std::uint64_t size = 0;
    unsigned org = 1;
    std::uint32_t blocks = 0;
    std::uint32_t iextsize = 0;
    std::uint32_t single = 0;
    std::uint32_t dbl = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> direct{};
};
inline std::vector<unsigned char> make_inode(const inode_desc& d) {
    std::vector<unsigned char> ino(184, 0);
    put32(ino, 0x00, d.mode);
    put64(ino, 0x10, d.size);
    ino[0x31] = static_cast<unsigned char>(d.org);
    put32(ino, 0x40, d.blocks);
    put32(ino, 0x54, d.iextsize);
    put32(ino, 0x58, d.single);
    put32(ino, 0x5C, d.dbl);
    for (std::size_t k = 0; k < d.direct.size(); ++k) {
        put32(ino, 0x60 + 8 * k, d.direct[k].first);
        put32(ino, 0x64 + 8 * k, d.direct[k].second);
    }
    return ino;
}

// Recomputes the three super block checksums of the image at sb.
inline void seal_super_block(unsigned char* sb) {
    auto sum = [&](std::size_t from, std::size_t words) {
        std::uint32_t s = 0;
        for (std::size_t i = 0; i < words; ++i) s += load_be32(sb + from + 4 * i);
        return s;
    };
    store_be32(sb + 0xBC, sum(0x000, 47));
    store_be32(sb + 0x18C, sum(0x170, 7));
    store_be32(sb + 0x19C, sum(0x190, 3));
}

// An 8192-byte super block: zrfs magic, version, a consistent block geometry
// of block_size, nblocks blocks, inodes of 256 bytes (block_size / 256 a
// block) and 8-block extents; checksums sealed.
inline std::vector<unsigned char> super_block(std::uint32_t version, std::uint32_t block_size,
                                              std::uint32_t nblocks = 64) {
    std::vector<unsigned char> sb(8192, 0);
    std::uint32_t shift = 0;
    while ((std::uint32_t{1} << shift) < block_size) ++shift;
    put32(sb, 0x000, 0xA501FCF5);
    put32(sb, 0x004, version);
    put32(sb, 0x020, block_size);
    put32(sb, 0x024, nblocks);
    put32(sb, 0x028, nblocks);  // block limit
    put32(sb, 0x044, 10);       // direct extents
    put32(sb, 0x078, nblocks);  // one allocation unit holding everything
    put32(sb, 0x08C, nblocks);
    put32(sb, 0x094, block_size / 256);
    put32(sb, 0x0A4, 8);
    put32(sb, 0x0A8, shift);
    put32(sb, 0x0B0, ~(block_size - 1));
    put32(sb, 0x0B4, block_size - 1);
    put32(sb, 0x184, 256);
    seal_super_block(sb.data());
    return sb;
}

// A device image of nblocks blocks of block_size with sb at byte 8192.
inline std::vector<unsigned char> image_with(const std::vector<unsigned char>& sb,
                                             std::uint32_t block_size, std::uint32_t nblocks) {
    std::vector<unsigned char> image(std::size_t{block_size} * nblocks, 0);
    std::copy(sb.begin(), sb.end(), image.begin() + 8192);
    return image;
}

inline void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<unsigned char> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// The fault host installed for the test, no locale, the program set up as
// zrfsdump; a temporary directory for images.
class fslib_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        set_host(&host_);
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        ::unsetenv("LANG");
        catalogue_forget();
        zr_i18n_setup("/usr/sbin/zrfsdump");
        fs_errbuf[0] = '\0';
    }
    void TearDown() override { set_host(nullptr); }

    std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
    // Writes bytes to the image file name and gives its path.
    std::string image(const std::string& name, const std::vector<unsigned char>& bytes) const {
        const std::string p = path(name);
        write_bytes(p, bytes);
        return p;
    }

    fault_posix_host host_;
    temp_dir dir_;
};

}  // namespace kest::test
