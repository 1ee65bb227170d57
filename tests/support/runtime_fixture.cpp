/*
 * Installs the real host around each test with the locale variables unset before and after, and
 * collects written messages in a memory stream.
 */
#include "tests/support/runtime_fixture.h"

#include <cstdlib>

#include "runtime/catalogue.h"
#include "runtime/messages.h"

namespace kest::test {

memory_stream::memory_stream() : f_(::open_memstream(&data_, &size_)) {}

memory_stream::~memory_stream() {
    if (f_ != nullptr) std::fclose(f_);
    std::free(data_);
}

std::string memory_stream::text() {
    // Flushing brings data_ and size_ up to date; until then they may lag behind what was written.
    std::fflush(f_);
    return std::string(data_, size_);
}

void clear_locale() {
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::unsetenv("LANG");
    catalogue_forget();
}

void runtime_fixture::SetUp() {
    set_host(&host_);
    clear_locale();
    zr_i18n_setup("/usr/sbin/kestattach");
}

void runtime_fixture::TearDown() {
    clear_locale();
    set_host(nullptr);
}

}  // namespace kest::test
