// Shared pieces of the runtime's unit tests: a temporary directory, the real
// host installed for the test, and the capture of what the messages write.
#pragma once

#include "host/posix/posix_host.h"
#include "runtime/catalogue.h"
#include "runtime/messages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kest::runtime_test {

// A new empty directory, removed with its contents at the end of the test.
class temp_dir {
public:
    temp_dir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kest-runtime-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~temp_dir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void write_file(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A stream in memory whose text can be read back after a message was written.
class memory_stream {
public:
    memory_stream() : f_(::open_memstream(&data_, &size_)) {}
    ~memory_stream() {
        if (f_ != nullptr) std::fclose(f_);
        std::free(data_);
    }
    memory_stream(const memory_stream&) = delete;
    memory_stream& operator=(const memory_stream&) = delete;
    std::FILE* get() const { return f_; }
    std::string text() {
        std::fflush(f_);
        return std::string(data_, size_);
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* f_;
};

// No locale in the environment, so messages use their default texts.
inline void clear_locale() {
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::unsetenv("LANG");
    catalogue_forget();
}

// The real host installed, the command set up as "kestattach", no locale.
class runtime_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        set_host(&host_);
        clear_locale();
        zr_i18n_setup("/usr/sbin/kestattach");
    }
    void TearDown() override {
        clear_locale();
        set_host(nullptr);
    }

    // Runs f and returns what it wrote to standard error.
    template <class F>
    static std::string stderr_of(F&& f) {
        ::testing::internal::CaptureStderr();
        f();
        return ::testing::internal::GetCapturedStderr();
    }

    posix_host host_;
};

}  // namespace kest::runtime_test
