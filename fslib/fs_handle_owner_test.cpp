// The owning handle: what it closes, and when.
#include "fslib/fs_handle_owner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fslib/super_block.h"
#include "tests/support/fslib_fixture.h"

namespace {

// Each test opens an image file through an owner, notes the descriptor number, lets the owner end,
// reset, move or be assigned over, and then probes that number. The number has to be copied out
// first, because the handle that stores it is freed along with its owner. Nothing may be opened
// between the close and the probe, or the number could be in use again.
class fs_handle_owner_test : public kest::test::fslib_fixture {
protected:
    // An image of 8 blocks of 8192 bytes around a version 2 super block.
    std::string good_image(const std::string& name) {
        return image(name, kest::test::image_with(kest::test::super_block(2, 8192), 8192, 8));
    }
    // The descriptor is still open.
    bool is_open(int fd) { return host_.lseek(fd, 0, 1) >= 0; }
    // The descriptor was closed: closing it again fails for want of it.
    bool was_closed(int fd) {
        // Cleared first so that an EBADF left by an earlier call can't pass for this one. If the
        // descriptor is still open, the probe itself closes it.
        errno = 0;
        return host_.close(fd) == -1 && errno == EBADF;
    }
};

TEST_F(fs_handle_owner_test, a_new_owner_holds_a_zero_filled_handle) {
    const fs_handle_owner fh;
    ASSERT_TRUE(fh);
    const std::vector<unsigned char> zeros(sizeof(fs_handle), 0);
    // Compares padding too, which holds because the owner's new expression value-initializes the
    // handle.
    EXPECT_EQ(std::memcmp(fh.get(), zeros.data(), zeros.size()), 0);
}

TEST_F(fs_handle_owner_test, the_end_of_its_scope_closes_the_handle) {
    const std::string p = good_image("fs.img");
    int fd = -1;
    {
        const fs_handle_owner fh;
        ASSERT_TRUE(fh);
        ASSERT_EQ(fh.open(p.c_str(), 0, FSO_MAGIC | FSO_VERSION), nullptr) << fs_errbuf;
        fd = fh->fh_fd;
        // fs_close passes over a descriptor of 0, and 1 and 2 are normally the standard streams.
        ASSERT_GT(fd, 2);
        EXPECT_TRUE(is_open(fd));
    }
    EXPECT_TRUE(was_closed(fd));
}

TEST_F(fs_handle_owner_test, reset_closes_at_once_and_leaves_no_handle) {
    const std::string p = good_image("fs.img");
    fs_handle_owner fh;
    ASSERT_EQ(fh.open(p.c_str(), 0, FSO_MAGIC), nullptr) << fs_errbuf;
    const int fd = fh->fh_fd;
    fh.reset();
    EXPECT_FALSE(fh);
    EXPECT_EQ(fh.get(), nullptr);
    // The owner's destructor still runs later, with a null handle, for which fs_close returns at
    // once.
    EXPECT_TRUE(was_closed(fd));
}

TEST_F(fs_handle_owner_test, moving_hands_the_open_handle_over) {
    const std::string p = good_image("fs.img");
    fs_handle_owner from;
    ASSERT_EQ(from.open(p.c_str(), 0, FSO_MAGIC), nullptr) << fs_errbuf;
    fs_handle* const held = from.get();
    const int fd = held->fh_fd;
    int kept_fd = -1;
    {
        const fs_handle_owner to(std::move(from));
        EXPECT_FALSE(from);
        EXPECT_EQ(to.get(), held);
        kept_fd = to->fh_fd;
        EXPECT_TRUE(is_open(fd));
    }
    EXPECT_EQ(kept_fd, fd);
    EXPECT_TRUE(was_closed(fd));
}

TEST_F(fs_handle_owner_test, assigning_over_an_owner_closes_what_it_held) {
    const std::string first = good_image("first.img");
    const std::string second = good_image("second.img");
    fs_handle_owner to;
    ASSERT_EQ(to.open(first.c_str(), 0, FSO_MAGIC), nullptr) << fs_errbuf;
    const int first_fd = to->fh_fd;
    {
        fs_handle_owner from;
        ASSERT_EQ(from.open(second.c_str(), 0, FSO_MAGIC), nullptr) << fs_errbuf;
        const int second_fd = from->fh_fd;
        // Closes the first handle before taking the second; from is left null, so its end closes
        // nothing.
        to = std::move(from);
        EXPECT_EQ(to->fh_fd, second_fd);
        EXPECT_TRUE(is_open(second_fd));
    }
    EXPECT_TRUE(was_closed(first_fd));
    // fs_close frees this name, so reading it shows the second handle outlived from.
    EXPECT_STREQ(to->fh_devname, second.c_str());
}

}  // namespace
