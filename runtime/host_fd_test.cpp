#include "runtime/host_fd.h"

#include "tests/support/runtime_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>

namespace {

class host_fd_test : public kest::test::runtime_fixture {
protected:
    static int open_null() { return host().open("/dev/null", O_RDONLY, 0); }
};

// The scope's end closes the descriptor and leaves errno as the caller had it.
TEST_F(host_fd_test, closes_at_the_end_of_its_scope_keeping_errno) {
    int fd = -1;
    {
        const host_fd owned(open_null());
        ASSERT_TRUE(owned.valid());
        fd = owned.get();
        errno = ENOSPC;
    }
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(host().close(fd), -1);
    EXPECT_EQ(errno, EBADF);
}

// A released descriptor belongs to its new owner: the scope leaves it open.
TEST_F(host_fd_test, a_released_descriptor_stays_open) {
    int fd = -1;
    {
        host_fd owned(open_null());
        ASSERT_TRUE(owned.valid());
        fd = owned.release();
        EXPECT_FALSE(owned.valid());
        EXPECT_EQ(owned.get(), -1);
    }
    ASSERT_GE(fd, 0);
    EXPECT_EQ(host().close(fd), 0);
}

}  // namespace
