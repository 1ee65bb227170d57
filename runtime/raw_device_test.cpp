/*
 * Checks the device wrappers by their result and by what they write to standard error. Ordinary
 * transfers run on a plain file standing as a volume, failed transfers use descriptor -1, and
 * seeks that fail or land elsewhere come from a host double.
 */
#include "runtime/raw_device.h"

#include "tests/support/files.h"
#include "tests/support/host_doubles.h"
#include "tests/support/runtime_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

using kest::test::seek_host;
using kest::test::temp_dir;
using kest::test::write_file;

// What zr_iprintf puts before an error text; it has to match the command name the fixture sets up.
const std::string head = "UX:zrfs kestattach: ERROR: ";

class raw_device_test : public kest::test::runtime_fixture {
protected:
    temp_dir dir_;
};

TEST_F(raw_device_test, open_reports_only_when_asked) {
    const std::string missing = dir_.file("rdsk/vol9");
    // Starts at 0, which is a valid descriptor, so the -1 checked below must come from the call.
    int fd = 0;
    EXPECT_EQ(stderr_of([&] { fd = ks_ropen(missing.c_str(), O_RDONLY, 0444, 1); }),
              head + "Cannot open device " + missing + "\n");
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(stderr_of([&] { fd = ks_ropen(missing.c_str(), O_RDONLY, 0444, 0); }), "");
    EXPECT_EQ(fd, -1);
}

TEST_F(raw_device_test, read_write_and_seek_on_a_volume_image) {
    const std::string vol = dir_.file("vol01");
    write_file(vol, std::string(16384, '\0'));
    // One capture spans the whole sequence, so a message from any of the successful calls, or from
    // the short read, would show at the end.
    const std::string err = stderr_of([&] {
        const int fd = ks_ropen(vol.c_str(), O_RDWR, 0, 1);
        // On failure this leaves only the lambda; the check after the capture still runs.
        ASSERT_GE(fd, 0);
        EXPECT_EQ(ks_rlseek(fd, 8192, SEEK_SET, vol.c_str()), 0);
        EXPECT_EQ(ks_rwrite(fd, "superblk", 8, vol.c_str()), 8);
        // The write moved the position to 8200, so it has to go back before the same bytes can be
        // read.
        EXPECT_EQ(ks_rlseek(fd, 8192, SEEK_SET, vol.c_str()), 0);
        char back[8];
        EXPECT_EQ(ks_rread(fd, back, 8, vol.c_str()), 8);
        EXPECT_EQ(std::string(back, 8), "superblk");
        // A short read is the caller's to judge, without a message.
        EXPECT_EQ(ks_rlseek(fd, 16380, SEEK_SET, vol.c_str()), 0);
        char tail[16];
        // Only 16384 - 16380 = 4 bytes are left before the end of the image.
        EXPECT_EQ(ks_rread(fd, tail, 16, vol.c_str()), 4);
        EXPECT_EQ(ks_rclose(fd), 0);
    });
    EXPECT_EQ(err, "");
}

TEST_F(raw_device_test, failures_are_reported_only_with_a_name) {
    struct row {
        bool named;
        bool reading;
        const char* expected;
    };
    const row rows[] = {
        {true, true, "Cannot read device /dev/zr/rdsk/dg1/v: Bad file descriptor\n"},
        {true, false, "Cannot write device /dev/zr/rdsk/dg1/v: Bad file descriptor\n"},
        {false, true, nullptr},
        {false, false, nullptr},
    };
    for (const row& r : rows) {
        char buf[8] = {};
        // Differs from the expected -1, so a result that was never assigned is noticed.
        long n = 0;
        const char* name = r.named ? "/dev/zr/rdsk/dg1/v" : nullptr;
        const std::string err = stderr_of(
            [&] { n = r.reading ? ks_rread(-1, buf, 8, name) : ks_rwrite(-1, buf, 8, name); });
        EXPECT_EQ(n, -1);
        EXPECT_EQ(err, r.expected ? head + r.expected : "");
    }
}

TEST_F(raw_device_test, seek_results_and_the_block_number) {
    seek_host h;
    kest::set_host(&h);
    struct row {
        std::int64_t offset;
        bool fail;
        std::int64_t drift;
        const char* name;
        std::int64_t result;
        std::string err;
    };
    // The message gives the offset in 512-byte blocks, rounded down: 8192 is block 16, 8191 is
    // block 15, and 2^45 is 2^36 = 68719476736. The drift row gets a position that is valid but
    // not the one asked for, so the result is -1 while the message, tied to a failed call, stays
    // away.
    const row rows[] = {
        {8192, true, 0, "/dev/zr/rdsk/dg1/v",
         -1, "Cannot lseek device /dev/zr/rdsk/dg1/v to block number 16: Invalid argument\n"},
        {8191, true, 0, "/d", -1, "Cannot lseek device /d to block number 15: Invalid argument\n"},
        // Beyond what 32 bits hold: the block number is printed whole.
        {std::int64_t{1} << 45, true, 0, "/d",
         -1, "Cannot lseek device /d to block number 68719476736: Invalid argument\n"},
        {8192, true, 0, nullptr, -1, ""},
        {8192, false, 0, "/d", 0, ""},
        {8192, false, -512, "/d", -1, ""},  // landed elsewhere: a failure, no message
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.offset);
        h.fail = r.fail;
        h.drift = r.drift;
        // Neither 0 nor -1, the two results ks_rlseek can give.
        std::int64_t result = 99;
        const std::string err = stderr_of([&] { result = ks_rlseek(3, r.offset, SEEK_SET, r.name); });
        // The host must receive the offset in bytes; the division into blocks is for the message
        // alone.
        EXPECT_EQ(h.asked, r.offset);
        EXPECT_EQ(result, r.result);
        EXPECT_EQ(err, r.err.empty() ? "" : head + r.err);
    }
    // Takes the double out before h goes out of scope.
    kest::set_host(nullptr);
}

}  // namespace
