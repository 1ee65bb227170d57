/*
 * Checks the counted allocators: what they return, what they report, and how the running byte
 * count moves. The count is one global shared by the whole process, so the tests that follow it
 * save its value first and compare differences. Blocks are freed with the size they were requested
 * with, since the count relies on the caller for that.
 */
#include "runtime/memory.h"

#include "tests/support/runtime_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class memory_test : public kest::test::runtime_fixture {};

TEST_F(memory_test, accounting_follows_the_stated_sizes) {
    const int start = ks_memused;
    void* a = ks_malloc(100);
    void* b = ks_zalloc(50);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ks_memused - start, 150);
    ks_free(a, 100);
    EXPECT_EQ(ks_memused - start, 50);
    ks_free(b, 50);
    EXPECT_EQ(ks_memused, start);
}

// The block is written and freed at the same size as the later request, which makes it likely that
// the allocator hands the used memory out again.
TEST_F(memory_test, zalloc_gives_zeroed_memory) {
    // Dirty the heap first so that a fresh block is unlikely to be zero by chance.
    void* dirty = ks_malloc(4096);
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xa5, 4096);
    ks_free(dirty, 4096);
    auto* p = static_cast<unsigned char*>(ks_zalloc(4096));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(p[i], 0) << i;
    ks_free(p, 4096);
}

// One byte is really allocated so that the pointer is not null, but the stated size 0 is what gets
// counted, in both directions.
TEST_F(memory_test, a_zero_size_block_is_a_real_block) {
    const int start = ks_memused;
    void* p = ks_malloc(0);
    EXPECT_NE(p, nullptr);
    ks_free(p, 0);
    EXPECT_EQ(ks_memused, start);
}

// A negative size is refused without calling the allocator, with ENOMEM as the reason, so the
// failure can be produced without exhausting memory.
TEST_F(memory_test, a_failed_allocation_reports_and_counts_nothing) {
    struct row {
        bool zeroed;
        const char* expected;
    };
    const row rows[] = {
        {false, "UX:zrfs kestattach: ERROR: Cannot malloc -8 bytes: Cannot allocate memory\n"},
        {true, "UX:zrfs kestattach: ERROR: Cannot malloc -8 bytes: Cannot allocate memory\n"},
    };
    for (const row& r : rows) {
        const int start = ks_memused;
        void* p = reinterpret_cast<void*>(1);
        const std::string err = stderr_of([&] { p = r.zeroed ? ks_zalloc(-8) : ks_malloc(-8); });
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(err, r.expected);
        EXPECT_EQ(ks_memused, start);
    }
}

TEST_F(memory_test, freeing_null_gives_nothing_back) {
    const int start = ks_memused;
    ks_free(nullptr, 64);
    EXPECT_EQ(ks_memused, start);
}

TEST_F(memory_test, strdup_makes_an_exact_length_counted_copy) {
    const int start = ks_memused;
    const char* text = "/dev/kest/zrlog1";
    char* copy = ks_strdup(text);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, text);
    // The text has 16 characters, so 17 bytes are counted. ks_free_string works the size out again
    // from the length, so a copy shortened in between would give back too little.
    EXPECT_EQ(ks_memused - start, static_cast<int>(std::strlen(text) + 1));
    ks_free_string(copy);
    EXPECT_EQ(ks_memused, start);

    char* empty = ks_strdup("");
    ASSERT_NE(empty, nullptr);
    // Even an empty text needs its terminator, hence one byte.
    EXPECT_EQ(ks_memused - start, 1);
    ks_free_string(empty);
    EXPECT_EQ(ks_memused, start);

    EXPECT_EQ(ks_strdup(nullptr), nullptr);
    ks_free_string(nullptr);
    EXPECT_EQ(ks_memused, start);
}

}  // namespace
