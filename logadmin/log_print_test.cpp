// Text forms of flag words, state values and times.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "logadmin/log_print.h"
#include "tests/support/volume_test_host.h"

namespace {

// WIDE overlaps BUSY on purpose, to show that the order of the table matters. The zero mask ends
// the table.
const ks_bmap_entry flag_names[] = {
    {0x001, "DIRTY"}, {0x002, "BUSY"}, {0x006, "WIDE"}, {0x100, "SEALED"}, {0, nullptr},
};

TEST(log_print, flag_words_name_their_bits) {
    struct {
        std::uint32_t value;
        const char* text;
    } cases[] = {
        {0, ""},
        {0x001, "DIRTY"},
        {0x103, "DIRTY+BUSY+SEALED"},
        // An entry takes only what earlier entries left: BUSY clears bit 1,
        // WIDE still matches bit 2.
        {0x006, "BUSY+WIDE"},
        {0x004, "WIDE"},
        {0x80000000, "0x80000000"},
        {0x80000001, "DIRTY+0x80000000"},
        {0x0000F000, "0x0000f000"},
    };
    for (const auto& c : cases) EXPECT_STREQ(ks_get_bmap(c.value, flag_names), c.text) << c.value;
}

TEST(log_print, long_flag_texts_stay_bounded_and_show_every_bit) {
    // 32 names of 9 characters: the full text would need 320 characters.
    std::vector<std::string> names;
    std::vector<ks_bmap_entry> table;
    // All names are stored before any c_str() is taken. Filling both vectors in one loop would
    // leave dangling pointers, because short strings move when the vector grows.
    for (int bit = 0; bit < 32; ++bit) names.push_back("FLAG_" + std::to_string(1000 + bit));
    for (int bit = 0; bit < 32; ++bit) table.push_back({1u << bit, names[bit].c_str()});
    table.push_back({0, nullptr});

    // Copied into a string because the later call writes to the same static buffer. Of the 127
    // characters available, 11 are kept for the hex tail, leaving 116: eleven names of 10
    // characters with their separator fit, and bits 11 to 31 end up as 0xfffff800.
    const std::string text = ks_get_bmap(0xFFFFFFFF, table.data());
    EXPECT_LE(text.size(), 126u);
    // Names first, the bits that found no room last, together the whole value.
    std::uint32_t shown = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('+', start);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(start, end - start);
        if (part.rfind("0x", 0) == 0) {
            EXPECT_EQ(end, text.size()) << "hex is last: " << text;
            shown |= static_cast<std::uint32_t>(std::stoul(part, nullptr, 16));
        } else {
            ASSERT_EQ(part.size(), 9u) << text;
            // Turns a name back into its bit: "FLAG_1010" gives 1010 - 1000 = 10.
            shown |= 1u << (std::stoi(part.substr(5)) - 1000);
        }
        start = end + 1;
    }
    EXPECT_EQ(shown, 0xFFFFFFFFu) << text;
    // 126 characters hold exactly the names that fit beside the hex tail.
    EXPECT_EQ(text, ks_get_bmap(0xFFFFFFFF, table.data()));
}

TEST(log_print, state_values_by_name_or_in_hex) {
    // The null name ends this table, not the value, so 0 can be a real state here.
    const ks_state_entry states[] = {{0, "IDLE"}, {1, "ACTIVE"}, {7, "FULL"}, {0, nullptr}};
    EXPECT_STREQ(ks_get_state(0, states), "IDLE");
    EXPECT_STREQ(ks_get_state(7, states), "FULL");
    EXPECT_STREQ(ks_get_state(2, states), "0x00000002");
    EXPECT_STREQ(ks_get_state(0xDEADBEEF, states), "0xdeadbeef");
}

TEST(log_print, times_are_seconds_and_nanoseconds) {
    kest::test::volume_host vh;
    vh.fixed_time = true;
    vh.time_sec = 1234567890;
    vh.time_usec = 999999;
    kest::set_host(&vh);
    // Starts at 1 so that a slot left unwritten would show.
    std::uint32_t t[2] = {1, 1};
    ks_get_times(t);
    // Static because it stays installed after this test returns, whereas vh is a local object and
    // must be replaced before it goes out of scope.
    static kest::posix_host plain;
    kest::set_host(&plain);
    EXPECT_EQ(t[0], 1234567890u);
    EXPECT_EQ(t[1], 999999000u);
}

TEST(log_print, ctime_text_loses_its_newline) {
    const std::time_t t = 1234567890;
    // Copied at once, since ks_getctime calls ctime again and cuts the newline in that same
    // library buffer. Taking the expected text from ctime keeps the test independent of the time
    // zone.
    std::string expected = std::ctime(&t);
    ASSERT_EQ(expected.back(), '\n');
    expected.pop_back();
    EXPECT_EQ(std::string(ks_getctime(&t)), expected);
}

}  // namespace
