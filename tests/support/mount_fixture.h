// The fixture of the mount and device query routines' unit tests: a
// mount_test_host on a temporary root installed as the process's host,
// messages in their default texts under the name zrfsdump, and small helpers
// for the texts the routines hand over.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "host/host.h"
#include "runtime/catalogue.h"
#include "runtime/messages.h"
#include "tests/support/files.h"
#include "tests/support/mount_test_host.h"
#include "tests/support/runtime_fixture.h"

namespace kest::test {

class mount_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        set_host(&host_);
        clear_locale();
        catalogue_forget();
        zr_i18n_setup("/usr/sbin/zrfsdump");
        fs_errbuf[0] = '\0';
    }
    void TearDown() override { set_host(nullptr); }

    // A text the caller owns (released here), or nullopt for null.
    static std::optional<std::string> taken(char* text) {
        if (text == nullptr) return std::nullopt;
        std::string copy = text;
        std::free(text);
        return copy;
    }

    // Runs f and returns what it wrote to standard error.
    template <class F>
    static std::string stderr_of(F&& f) {
        ::testing::internal::CaptureStderr();
        f();
        return ::testing::internal::GetCapturedStderr();
    }

    // The head of an error message of this program.
    static std::string error(const std::string& text) { return "UX:zrfs zrfsdump: ERROR: " + text; }

    temp_dir dir_{"kmnt-"};
    mount_test_host host_{dir_.path()};
};

}  // namespace kest::test
