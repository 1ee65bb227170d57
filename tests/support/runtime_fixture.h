// The runtime's unit tests on the real host: the fixture that installs it
// with no locale, and the capture of what the messages write.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host/posix/posix_host.h"

namespace kest::test {

// A stream in memory whose text can be read back after a message was written.
class memory_stream {
public:
    memory_stream();
    ~memory_stream();
    memory_stream(const memory_stream&) = delete;
    memory_stream& operator=(const memory_stream&) = delete;
    std::FILE* get() const { return f_; }
    std::string text();

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* f_;
};

// No locale in the environment, so messages use their default texts.
void clear_locale();

// The real host installed, the command set up as "kestattach", no locale.
class runtime_fixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs f and returns what it wrote to standard error.
    template <class F>
    static std::string stderr_of(F&& f) {
        ::testing::internal::CaptureStderr();
        f();
        return ::testing::internal::GetCapturedStderr();
    }

    posix_host host_;
};

}  // namespace kest::test
