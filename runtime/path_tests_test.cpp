/*
 * Checks the path tests in two ways: against real files in a temporary directory, and against a
 * host double that reports a chosen mode and size. The double reaches file types and sizes that
 * would be awkward to create for real. ks_basename needs no host and is checked by address.
 */
#include "runtime/path_tests.h"

#include "tests/support/files.h"
#include "tests/support/host_doubles.h"
#include "tests/support/runtime_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>

namespace {

using kest::test::mode_host;
using kest::test::temp_dir;
using kest::test::write_file;

class path_tests_test : public kest::test::runtime_fixture {
protected:
    temp_dir dir_;
};

TEST_F(path_tests_test, on_the_real_file_system) {
    write_file(dir_.file("empty"), "");
    write_file(dir_.file("ten"), "0123456789");
    ::mkdir(dir_.file("sub").c_str(), 0755);
    struct row {
        std::string path;
        int dir;
        int file;
    };
    // ks_file_exist answers with the size, so 0 means an empty file that is present and only -1
    // means no. "ten/below" fails because a regular file cannot have entries below it.
    const row rows[] = {
        {dir_.file("missing"), 0, -1},
        {dir_.file("empty"), 0, 0},  // present, though empty
        {dir_.file("ten"), 0, 10},
        {dir_.file("sub"), 1, -1},
        {dir_.path(), 1, -1},
        {dir_.file("ten/below"), 0, -1},
        {"", 0, -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(ks_dir_exist(r.path.c_str()), r.dir);
        EXPECT_EQ(ks_file_exist(r.path.c_str()), r.file);
    }
}

TEST(path_tests_modes, each_test_looks_at_one_bit) {
    mode_host h;
    kest::set_host(&h);
    struct row {
        std::uint32_t mode;
        std::int64_t size;
        int dir;
        int file;
    };
    // The file result is the low half of a 64-bit size read as signed: 2^32 + 5 gives 5, and
    // 0x80000000 gives INT32_MIN, so a negative result other than -1 can still belong to a present
    // file.
    const row rows[] = {
        {kest::type_dir | 0755, 512, 1, -1},
        {kest::type_reg | 0644, 77, 0, 77},
        {kest::type_blk | 0600, 0, 1, -1},   // 060000 holds the directory bit
        {kest::type_sock | 0777, 0, 1, 0},   // 0140000 holds both bits
        {kest::type_chr | 0600, 0, 0, -1},
        {kest::type_fifo | 0600, 0, 0, -1},
        {kest::type_lnk | 0777, 9, 0, 9},    // 0120000 holds the regular-file bit
        {kest::type_reg, (std::int64_t{1} << 32) + 5, 0, 5},  // the low 32 bits
        {kest::type_reg, 0x80000000LL, 0, INT32_MIN},
        {0, 0, 0, -1},                       // stat fails
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.mode);
        h.mode = r.mode;
        h.size = r.size;
        EXPECT_EQ(ks_dir_exist("/any"), r.dir);
        EXPECT_EQ(ks_file_exist("/any"), r.file);
    }
    // h lives on this stack frame, so it must be uninstalled before the test returns.
    kest::set_host(nullptr);
}

TEST(ks_basename, takes_what_follows_the_last_slash) {
    struct row {
        const char* path;
        int at;
    };
    const row rows[] = {
        {"/dev/kest/zrlog3", 10}, {"zrlog3", 0}, {"/dev/kest/", 10}, {"/", 1}, {"", 0},
        {"a//b", 3},
    };
    for (const row& r : rows) {
        EXPECT_EQ(ks_basename(r.path), r.path + r.at) << r.path;
        // data() on a non-const string selects the char* overload, which must give the same offset
        // as the const one.
        std::string copy = r.path;
        EXPECT_EQ(ks_basename(copy.data()), copy.data() + r.at) << r.path;
        EXPECT_EQ(copy, r.path);  // not changed
    }
}

}  // namespace
