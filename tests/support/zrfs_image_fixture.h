// The file-system library opened on images from the zrfs image builder: the
// image written to a file of the test's directory, a handle and a fileset
// handle on it, and the results of the library's routines in a form a table
// of cases can compare.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "fslib/block_map.h"
#include "fslib/filesets.h"
#include "fslib/fs_handle_owner.h"
#include "fslib/fs_open.h"
#include "fslib/inodes.h"
#include "tests/support/fslib_fixture.h"
#include "zrfsmake/zrfs_image.h"

namespace kest::test {

// The fixture's tests describe their images in the builder's words.
using namespace kest::zrfsmake;

// Bytes that differ from block to block and from file to file.
inline std::vector<unsigned char> pattern(std::size_t n, unsigned seed) {
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>(seed * 37 + i * 7 + (i >> 10) * 3 + 1);
    return v;
}

// What a mapping answered: its result, errno when it failed, and the run.
struct map_answer {
    int rc = 0;
    int err = 0;
    std::uint32_t blk = 0;
    std::uint64_t len = 0;
    std::uint64_t off = 0;
    bool operator==(const map_answer&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const map_answer& a) {
    return os << "{rc " << a.rc << ", errno " << a.err << ", blk " << a.blk << ", len " << a.len
              << ", off " << a.off << "}";
}

class zrfs_image_fixture : public fslib_fixture {
protected:
    static constexpr std::uint32_t all_checks = FSO_MAGIC | FSO_VERSION | FSO_FULL;

    void TearDown() override {
        fh_.reset();
        fslib_fixture::TearDown();
    }

    static std::string text(const char* t) { return t != nullptr ? t : ""; }

    // Writes img to a file and opens it: the failure text, empty on success.
    std::string open(const zrfs_image& img, std::uint32_t options = all_checks, int mode = 0) {
        fh_ = fs_handle_owner();
        fset_ = fset_handle{};
        image_path_ = path("fs.img");
        img.write(image_path_);
        return text(fs_open(fh_.get(), image_path_.c_str(), mode, options));
    }
    std::string open_fset(std::uint32_t index) { return text(fset_open(fh_.get(), &fset_, index)); }

    // The handle's fileset indices, in order.
    std::vector<std::uint32_t> indices() const {
        return std::vector<std::uint32_t>(fh_->fh_fsetidx, fh_->fh_fsetidx + fh_->fh_nfsets);
    }

    // The inode image of a file as the image holds it.
    static std::vector<unsigned char> inode_of(const zrfs_image& img, std::uint32_t fileset,
                                               std::uint32_t ino) {
        std::vector<unsigned char> ip(ino_image_bytes);
        img.get_bytes(img.inode_offset(fileset, ino), ip.data(), ip.size());
        return ip;
    }

    map_answer map(const std::vector<unsigned char>& ip, std::uint64_t offset) {
        fs_bmapres res{};
        std::uint32_t runoff[2] = {};
        errno = 0;
        map_answer a;
        a.rc = fs_bmap(fh_.get(), 0, 0, ip.data(), static_cast<std::uint32_t>(offset >> 32),
                       static_cast<std::uint32_t>(offset), runoff, &res);
        a.err = a.rc != 0 ? errno : 0;
        a.blk = res.br_blk;
        a.len = res.br_len;
        a.off = res.br_off;
        return a;
    }

    std::string image_path_;
    fs_handle_owner fh_;
    fset_handle fset_{};
};

}  // namespace kest::test
