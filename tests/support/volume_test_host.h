// The log volume layout tests' host: a host on the real system calls over
// regular files that answers the disk driver queries with chosen values,
// records the transfers (plain or positioned) and seeks it is asked for, and
// fails or shortens a chosen one; and a fixture that installs it beside a private temporary
// directory.
#pragma once

#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>

#include "host/host.h"
#include "host/posix/posix_host.h"
#include "tests/support/posix_double.h"

namespace kest::test {

struct transfer {
    std::int64_t offset;  // where the descriptor stood, or where a positioned one went
    std::size_t count;    // bytes asked for
};

class volume_host : public posix_double {
public:
    // Disk driver answers: slice number and table, or an errno to fail with.
    int partition = 0;
    kest::dk_slice slices[kest::dk_nslices] = {};
    int info_errno = 0;
    int slices_errno = 0;
    int info_calls = 0;

    // stat of stat_path answers stat_rdev as the node's device number.
    std::string stat_path;
    kest::devno_t stat_rdev = 0;

    // Fixed time of day when fixed_time is set.
    bool fixed_time = false;
    std::int64_t time_sec = 0, time_usec = 0;

    std::vector<transfer> writes, reads;
    std::vector<std::int64_t> seeks;
    int fail_write_at = 0;   // 1-based write call that fails with EIO
    int short_write_at = 0;  // 1-based write call that transfers half
    int fail_read_at = 0;    // 1-based read call that fails with EIO
    int write_calls = 0, read_calls = 0;

    void set_blocks(std::int32_t blocks) {
        partition = 0;
        slices[0].nblk = blocks;
    }
    void clear_records() {
        writes.clear();
        reads.clear();
        seeks.clear();
    }

    int dk_info(int, int* p) override {
        ++info_calls;
        if (info_errno != 0) {
            errno = info_errno;
            return -1;
        }
        *p = partition;
        return 0;
    }
    int dk_slices(int, kest::dk_slice (&table)[kest::dk_nslices]) override {
        if (slices_errno != 0) {
            errno = slices_errno;
            return -1;
        }
        for (int i = 0; i < kest::dk_nslices; ++i) table[i] = slices[i];
        return 0;
    }
    int stat(const char* path, kest::host_stat* st) override {
        int r = wrapped().stat(path, st);
        if (r == 0 && path == stat_path) st->rdev = stat_rdev;
        return r;
    }
    std::int64_t lseek(int fd, std::int64_t offset, int whence) override {
        seeks.push_back(offset);
        return wrapped().lseek(fd, offset, whence);
    }
    long write(int fd, const void* buf, std::size_t count) override {
        int call = ++write_calls;
        if (call == fail_write_at) {
            errno = EIO;
            return -1;
        }
        if (call == short_write_at) count /= 2;
        writes.push_back({wrapped().lseek(fd, 0, SEEK_CUR), count});
        return wrapped().write(fd, buf, count);
    }
    long read(int fd, void* buf, std::size_t count) override {
        int call = ++read_calls;
        if (call == fail_read_at) {
            errno = EIO;
            return -1;
        }
        reads.push_back({wrapped().lseek(fd, 0, SEEK_CUR), count});
        return wrapped().read(fd, buf, count);
    }
    // Positioned transfers are transfers like the others, recorded at the
    // offset they name.
    long pwrite(int fd, const void* buf, std::size_t count, std::int64_t offset) override {
        int call = ++write_calls;
        if (call == fail_write_at) {
            errno = EIO;
            return -1;
        }
        if (call == short_write_at) count /= 2;
        writes.push_back({offset, count});
        return wrapped().pwrite(fd, buf, count, offset);
    }
    long pread(int fd, void* buf, std::size_t count, std::int64_t offset) override {
        int call = ++read_calls;
        if (call == fail_read_at) {
            errno = EIO;
            return -1;
        }
        reads.push_back({offset, count});
        return wrapped().pread(fd, buf, count, offset);
    }
    int gettimeofday(std::int64_t* sec, std::int64_t* usec) override {
        if (!fixed_time) return wrapped().gettimeofday(sec, usec);
        *sec = time_sec;
        *usec = time_usec;
        return 0;
    }
};

// Installs a fresh volume_host for each test and gives it a directory of its own.
class volume_fixture : public ::testing::Test {
protected:
    volume_host vh;
    // Short, because the volume paths must fit the 64-byte fields of the
    // records.
    temp_dir scratch{"kl"};
    std::filesystem::path dir{scratch.path()};
    std::vector<int> fds;

    void SetUp() override { kest::set_host(&vh); }
    void TearDown() override {
        for (int fd : fds) vh.wrapped().close(fd);
        static kest::posix_host plain;
        kest::set_host(&plain);
    }

    // A sparse file of the given size in blocks.
    std::string make_file(const std::string& name, std::uint64_t blocks) {
        std::string path = (dir / name).string();
        { std::ofstream create(path, std::ios::binary); }
        std::filesystem::resize_file(path, blocks * 512);
        return path;
    }
    int open_rw(const std::string& path) {
        int fd = vh.wrapped().open(path.c_str(), O_RDWR, 0);
        EXPECT_GE(fd, 0) << path;
        if (fd >= 0) fds.push_back(fd);
        return fd;
    }

    // Raw file access that bypasses the host and its records.
    static std::vector<unsigned char> read_raw(const std::string& path, std::uint64_t offset,
                                               std::size_t length) {
        std::vector<unsigned char> out(length);
        std::ifstream in(path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(length));
        out.resize(static_cast<std::size_t>(in.gcount()));
        return out;
    }
    static void write_raw(const std::string& path, std::uint64_t offset,
                          const std::vector<unsigned char>& bytes) {
        std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
        io.seekp(static_cast<std::streamoff>(offset));
        io.write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(io.good()) << path;
    }
};

}  // namespace kest::test
