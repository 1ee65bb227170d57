/*
 * Checks the bounded formatter and the size parsers against tables of inputs with exact results.
 * The formatter aborts on a bad format or a target too small, so those cases run as death tests,
 * and one group has a SIGABRT handler inspect the bytes around the target in the child process.
 * The parser rows also fix what result and sign hold after a failure, since a caller can see both.
 * Only the formatter's tests need the fixture, because the parsers report by return code and write
 * no message.
 */
#include "runtime/zr_format.h"

#include "tests/support/runtime_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

class zr_format_test : public kest::test::runtime_fixture {
protected:
    void SetUp() override {
        runtime_fixture::SetUp();
        // In this style the child starts the test binary again and runs the test up to its death
        // statement, so whatever stands before that statement runs once more in the child.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_F(zr_format_test, formats_one_value) {
    struct row {
        const char* format;
        std::int64_t value;
        const char* text;
    };
    // The width counts digits, padding and the y conversion's blank, but not the sign: "%8O" of -5
    // pads to eight characters and then puts the minus in front, nine in all. The blank follows
    // the eighth position from the right as soon as that is filled, so 305419896, which is
    // 12345678 in hex, gets a leading blank with no ninth digit.
    const row rows[] = {
        {"%O", 1234, "1234"},
        {"%O", -5, "-5"},
        {"%8O", -5, "-       5"},
        {"%08O", -5, "-00000005"},
        {"%xO", 255, "ff"},
        {"%V", 4294967297, "1 00000001"},
        {"%V", 305419896, " 12345678"},
        {"%012V", 4660, "000 00001234"},
        {"%O", 0, "0"},
        {"%V", 0, "0"},
        {"%dV", -42, "-42"},
        {"%yO", 0x1234567, "1234567"},
        {"%V", -1, "ffffffff ffffffff"},
        {"%xV", -1, "ffffffffffffffff"},
        {"%O", INT64_MIN, "-9223372036854775808"},
        {"%O", INT64_MAX, "9223372036854775807"},
        {"%xO", INT64_MIN, "8000000000000000"},
        {"%5O", 42, "   42"},
        {"%05xO", 255, "000ff"},
        {"%1O", 123, "123"},   // a width below the digits changes nothing
        {"%0O", 7, "7"},
        {"%8V", 0x12, "       12"},  // padding reaches the blank's position
        {"%10V", 0x12, "        12"},
        {"%09yO", 0xab, " 000000ab"},
        {"%010yO", 0xab, "0 000000ab"},
        {"%20O", -1, "-                   1"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.format);
        char buf[40];
        // With no null in the fill, the text compares equal only if the formatter ended it itself.
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(zr_sprintf(buf, sizeof buf, r.format, r.value), buf);
        EXPECT_STREQ(buf, r.text);
        // The longest text here has 21 characters, so each row also fits the 32-byte static
        // buffer.
        EXPECT_STREQ(zr_sprintf(nullptr, 0, r.format, r.value), r.text);
    }
}

TEST_F(zr_format_test, a_text_that_just_fits) {
    // Three characters and the null fill this target exactly. For "%3O" the width 3 is still below
    // the room of 4, so the early width check lets it pass.
    char buf[4];
    EXPECT_STREQ(zr_sprintf(buf, sizeof buf, "%O", std::int64_t{123}), "123");
    EXPECT_STREQ(zr_sprintf(buf, sizeof buf, "%3O", std::int64_t{1}), "  1");
    char two[2];
    EXPECT_STREQ(zr_sprintf(two, sizeof two, "%0V", std::int64_t{0}), "0");
}

TEST_F(zr_format_test, the_static_buffer_holds_the_text_at_its_end) {
    // 31 characters and the null take all 32 bytes, so full points at the buffer's first byte and
    // full + 31 at its last.
    const char* full = zr_sprintf(nullptr, 12345, "%031O", std::int64_t{1});  // size unused
    EXPECT_EQ(std::strlen(full), 31u);
    const char* end_of_full = full + 31;
    const char* small = zr_sprintf(nullptr, 0, "%O", std::int64_t{7});
    EXPECT_STREQ(small, "7");
    EXPECT_EQ(small + 1, end_of_full);  // the same buffer, overwritten
}

// What abort() finds: whether anything around the target was written.
char guarded[64];
// The target is bytes 16 to 19 of the 64, with 16 guard bytes in front and 44 behind.
constexpr std::size_t target_at = 16;
constexpr unsigned target_size = 4;

// Runs within abort() in the child. Leaving by _exit keeps abort() from killing the process by
// signal, so the parent sees a status: 0 for an untouched guard, 3 for a changed byte.
extern "C" void check_guard_and_exit(int) {
    for (std::size_t i = 0; i < sizeof guarded; ++i) {
        if ((i < target_at || i >= target_at + target_size) && guarded[i] != '#') ::_exit(3);
    }
    ::_exit(0);
}

// For the child of a death test only: it replaces the SIGABRT handler and does not return. The
// fill has to come before the call, as the handler compares with it.
void format_into_guarded(const char* format, std::int64_t value) {
    std::memset(guarded, '#', sizeof guarded);
    std::signal(SIGABRT, check_guard_and_exit);
    zr_sprintf(guarded + target_at, target_size, format, value);
    ::_exit(4);  // not reached: the formatter must abort
}

TEST_F(zr_format_test, a_target_too_small_aborts_with_nothing_written_outside_it) {
    struct row {
        const char* format;
        std::int64_t value;
        const char* pattern;
    };
    // Two checks refuse these. "%4O" fails on the width alone, 4 against a room of 4, and so does
    // the run of nines, whose value stops growing once past 2^40 and so cannot wrap to a small
    // one. The others are counted first: "-123" needs four characters and a null, five bytes.
    const row rows[] = {
        {"%O", 1234, "^libzrfs\\(zr_sprintf\\): buffer to small for format string '%O'\n$"},
        {"%O", -123, "buffer to small for format string '%O'"},
        {"%4O", 1, "buffer to small for format string '%4O'"},
        {"%99999999999999999999xO", 1,
         "buffer to small for format string '%99999999999999999999xO'"},
        {"%V", 0x123456789, "buffer to small for format string '%V'"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.format);
        EXPECT_EXIT(format_into_guarded(r.format, r.value), ::testing::ExitedWithCode(0),
                    r.pattern);
    }
}

TEST_F(zr_format_test, a_target_too_small_aborts) {
    char buf[4];
    EXPECT_DEATH(zr_sprintf(buf, sizeof buf, "%O", std::int64_t{1234}),
                 "libzrfs\\(zr_sprintf\\): buffer to small for format string '%O'");
    // Size 0 leaves no room even for the null. Without a buffer the size is ignored and the room
    // is 32, so a width of 32 is the first one refused.
    EXPECT_DEATH(zr_sprintf(buf, 0, "%O", std::int64_t{0}), "buffer to small");
    EXPECT_DEATH(zr_sprintf(nullptr, 0, "%032O", std::int64_t{1}), "buffer to small");
}

// The text as a regular expression that matches it literally.
std::string literally(const std::string& text) {
    std::string out;
    // The message holds parentheses and some formats a plus; unescaped, "(zr_sprintf)" would be a
    // group and match without its parentheses.
    for (char c : text) {
        if (std::strchr(".[]{}()*+?^$|\\", c) != nullptr) out += '\\';
        out += c;
    }
    return out;
}

TEST_F(zr_format_test, a_bad_format_aborts) {
    // One width, then one conversion, then one closing O or V is all the parser takes. "%d8O" has
    // the width too late, "%-5O" a flag, "%yd" no closing letter, and "%Ox" text behind it.
    const char* const formats[] = {"",    "%",    "%8",    "O",     "x%O",  "%dxO", "%xdO",
                                   "%Ox", "%OV",  "%OO",   "%-5O",  "%+O",  "%d8O", "%yd",
                                   "%lO", "%O ",  " %O",   "%%O",   "%8dyV"};
    for (const char* format : formats) {
        SCOPED_TRACE(format);
        char buf[32];
        EXPECT_DEATH(zr_sprintf(buf, sizeof buf, format, std::int64_t{1}),
                     "^" + literally("libzrfs(zr_sprintf): bad format string '" +
                                           std::string(format) + "'\n") + "$");
    }
    EXPECT_DEATH(zr_sprintf(nullptr, 0, nullptr, std::int64_t{1}), "bad format string");
}

TEST(zr_strtozroff, reads_sizes_in_units) {
    struct row {
        const char* text;
        int result_unit;
        int default_unit;
        int code;
        std::int64_t result;
        int sign;
    };
    // The result is the number times its unit, divided by result_unit, done as one shift: "10m"
    // into 1024 shifts by 20 - 10, giving 10240. "5b" shifts right by one to 2, and 2 shifted back
    // is 4, not 5, hence EDOM with the 2 left in place. ERANGE comes before any shift, so its
    // result stays 0.
    const row rows[] = {
        {"10m", 1024, 1024, 0, 10240, 0},
        {"100", 1024, 512, 0, 50, 0},
        {"101", 1024, 512, EDOM, 50, 0},  // not whole: the shifted value is left
        {"+2g", 512, 512, 0, 4194304, 1},
        {"-1k", 512, 512, 0, 2, -1},
        {"0x10 k", 1, 1, 0, 16384, 0},
        {"  010", 1, 1, 0, 8, 0},  // octal
        {"1t", 1, 1, 0, std::int64_t{1} << 40, 0},
        {"1T", 1024, 1, 0, std::int64_t{1} << 30, 0},
        {"3B", 512, 1, 0, 3, 0},
        {"1k ", 1, 1, 0, 1024, 0},
        {"1 ", 1, 1, 0, 1, 0},
        {"- 5", 1, 1, 0, 5, -1},
        {"5b", 1024, 512, EDOM, 2, 0},
        {"16777216t", 1, 1, EDOM, 0, 0},  // 2^64: every bit lost
        {"8388608t", 1, 1, EDOM, INT64_MIN, 0},  // 2^63 does not fit a signed result
        {"18446744073709551615", 1, 1, EDOM, -1, 0},
        {"9223372036854775807", 1, 1, 0, INT64_MAX, 0},
        {"18446744073709551616", 1, 1, ERANGE, 0, 0},
        {"12q", 1, 1, EINVAL, 0, 0},
        {"k", 1, 1, EINVAL, 0, 0},
        {"", 1, 1, EINVAL, 0, 0},
        {"   ", 1, 1, EINVAL, 0, 0},
        {"1kk", 1, 1, EINVAL, 0, 0},
        {"1 k x", 1, 1, EINVAL, 0, 0},
        {"0x", 1, 1, EINVAL, 0, 0},
        {"--5", 1, 1, EINVAL, 0, -1},
        {"+-5", 1, 1, EINVAL, 0, 1},
        {"1", 3, 1, EINVAL, 0, 0},
        {"1", 1, 0, EINVAL, 0, 0},
        {"1", 1, -4, EINVAL, 0, 0},
        {"1", INT_MIN, 1, EINVAL, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.text) + " " + std::to_string(r.result_unit) + " " +
                     std::to_string(r.default_unit));
        // Values no row expects, so an early return that left either one unset would show.
        std::int64_t result = 777;
        int sign = 777;
        EXPECT_EQ(zr_strtozroff(r.text, r.result_unit, r.default_unit, &result, &sign), r.code);
        EXPECT_EQ(result, r.result);
        // The sign is stored before a second one is refused, so "--5" fails with -1 still set.
        EXPECT_EQ(sign, r.code == EINVAL && r.sign == 0 ? 0 : r.sign);
    }
}

TEST(zr_strtozr_u32_t, reads_32_bit_sizes) {
    struct row {
        const char* text;
        int result_unit;
        int default_unit;
        int code;
        std::uint32_t result;
        int sign;
    };
    // Unlike the 64-bit parser, this one stores its result only on success, so each failing row
    // expects 0. "0x10" reads the digit 0 and then fails on x, which is no unit letter. "3g" fits
    // because the result is unsigned, although it is beyond the int range.
    const row rows[] = {
        {"2t", 1, 1, EINVAL, 0, 0},
        {"k", 1024, 512, 0, 0, 0},  // no digits count as 0
        {"", 1, 1, 0, 0, 0},
        {"3", 1024, 512, EDOM, 0, 0},
        {"4", 1024, 512, 0, 2, 0},
        {"10m", 1024, 1024, 0, 10240, 0},
        {"+2g", 512, 512, 0, 4194304, 1},
        {"-1k", 512, 512, 0, 2, -1},
        {"010", 1, 1, 0, 10, 0},  // decimal only
        {"0x10", 1, 1, EINVAL, 0, 0},
        {"3g", 1, 1, 0, 3221225472u, 0},
        {"4g", 1, 1, EDOM, 0, 0},  // 2^32 does not fit
        {"2147483647", 1, 1, 0, 2147483647u, 0},
        {"2147483647k", 1, 1, EDOM, 0, 0},
        {"2147483648", 1, 1, ERANGE, 0, 0},
        {"99999999999999999999999999", 1, 1, ERANGE, 0, 0},
        {" 7 b ", 512, 1, 0, 7, 0},
        {"7 b x", 512, 1, EINVAL, 0, 0},
        {"- 5", 1, 1, EINVAL, 0, -1},
        {"--5", 1, 1, EINVAL, 0, -1},
        {"1", 3, 1, EINVAL, 0, 0},
        {"1", 1, 0, EINVAL, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.text) + " " + std::to_string(r.result_unit) + " " +
                     std::to_string(r.default_unit));
        std::uint32_t result = 777;
        int sign = 777;
        EXPECT_EQ(zr_strtozr_u32_t(r.text, r.result_unit, r.default_unit, &result, &sign), r.code);
        EXPECT_EQ(result, r.result);
        EXPECT_EQ(sign, r.sign);
    }
}

TEST(zr_log2, position_of_the_highest_bit) {
    // The logarithm rounds down, so 1023 gives 9 and 1024 gives 10. Both 0 and 1 give 0, which is
    // why the parsers' unit check also asks for a positive unit.
    const std::pair<int, int> rows[] = {{1, 0},       {2, 1},        {3, 1},  {1024, 10},
                                        {1023, 9},    {0, 0},        {INT_MAX, 30},
                                        {1 << 30, 30}, {-1, -1},     {INT_MIN, -1}};
    for (const auto& [value, log] : rows) EXPECT_EQ(zr_log2(value), log) << value;
}

TEST(zr_strtoul, is_the_unsigned_64_bit_conversion) {
    char* end = nullptr;
    const char* text = "0x1fz";
    EXPECT_EQ(zr_strtoul(text, &end, 0), 31u);
    // Base 0 takes the 0x prefix as hexadecimal, and the conversion stops at the z, four
    // characters in.
    EXPECT_EQ(end, text + 4);
    EXPECT_EQ(zr_strtoul("18446744073709551615", nullptr, 10), UINT64_MAX);
    // Cleared so that EINVAL must come from the next call; end still points into text, so the null
    // must come from it too.
    errno = 0;
    EXPECT_EQ(zr_strtoul(nullptr, &end, 0), 0u);
    EXPECT_EQ(end, nullptr);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
