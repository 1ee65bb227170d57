/*
 * Checks the text, the results and the side effects of the catalogue message functions. Output
 * goes into a memory_stream or is captured from standard error, and is compared whole, label and
 * severity included. The label and zr_cmd_name are process-wide state set by zr_i18n_setup: tests
 * that do not call it count on the fixture for the name kestattach, and the state before setup
 * needs a process of its own. Functions that answer with a pointer are checked by address, since
 * callers get a place inside their own string.
 */
#include "runtime/messages.h"

#include "tests/support/runtime_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

using kest::test::memory_stream;
using kest::test::runtime_fixture;

// Tests built on this class expect "kestattach" in the label without setting it, so they depend on
// the base fixture having run the setup.
class messages_test : public runtime_fixture {};

// Passes exactly two strings, so a format given here may use at most two %s directives; one that
// needs a single value takes "" for the other.
std::string message_of(long flags, const char* format, const char* a, const char* b) {
    memory_stream out;
    zr_iprintf(out.get(), flags, format, a, b);
    return out.text();
}

TEST_F(messages_test, setup_takes_the_base_name_of_argv0) {
    struct row {
        const char* argv0;
        std::size_t name_at;  // where zr_cmd_name points inside argv0
        const char* head;     // head of an error message
    };
    // The offset counts the characters up to and including the last slash: "/usr/sbin/" is 10
    // long, so the name starts at 10. With a trailing slash it lands on the terminator, and the
    // label ends in an empty name.
    const row rows[] = {
        {"/usr/sbin/kestattach", 10, "UX:zrfs kestattach: ERROR: "},
        {"kestdetach", 0, "UX:zrfs kestdetach: ERROR: "},
        {"./bin/kestdetach", 6, "UX:zrfs kestdetach: ERROR: "},
        {"/opt/kest/", 10, "UX:zrfs : ERROR: "},
        {"/", 1, "UX:zrfs : ERROR: "},
        {"", 0, "UX:zrfs : ERROR: "},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.argv0);
        zr_i18n_setup(r.argv0);
        EXPECT_EQ(zr_cmd_name, r.argv0 + r.name_at);  // into argv0, not a copy
        EXPECT_EQ(message_of(MM_ERROR, ":2660:Line %s in %s is invalid\n", "3", "/etc/kest/config"),
                  std::string(r.head) + "Line 3 in /etc/kest/config is invalid\n");
    }
}

TEST_F(messages_test, a_command_name_too_long_for_the_label_is_cut) {
    // The label holds 79 characters and its terminator: "UX:zrfs " and 71 of the name.
    const std::string name = "/sbin/" + std::string(200, 'n');
    // zr_cmd_name will point into this string, so the string has to outlive the checks that read
    // it.
    zr_i18n_setup(name.c_str());
    // Only the label is cut; the name itself keeps its full length.
    EXPECT_EQ(std::strlen(zr_cmd_name), 200u);
    EXPECT_EQ(message_of(MM_WARNING, ":0001:%s%s\n", "x", ""),
              "UX:zrfs " + std::string(71, 'n') + ": WARNING: x\n");
    // A name that just fits is kept whole.
    const std::string fits(71, 'f');
    // 8 characters of "UX:zrfs " and 71 of the name make 79, the last length that is not cut.
    zr_i18n_setup(fits.c_str());
    EXPECT_EQ(message_of(MM_INFO, ":0001:%s%s\n", "y", ""), "UX:zrfs " + fits + ": INFO: y\n");
}

TEST_F(messages_test, flags_choose_head_and_lookup) {
    struct row {
        long flags;
        const char* format;
        const char* expected;
    };
    // The low bits pick the severity word and the high bits switch parts off, so they combine:
    // with MM_NOSTD the MM_WARNING in the same flags leaves no trace. The text follows the head
    // unchanged, which is why the 3631 row, whose text begins with a space, shows two spaces after
    // "WARNING:".
    const row rows[] = {
        {MM_ERROR, ":2660:Line %s in %s is invalid\n",
         "UX:zrfs kestattach: ERROR: Line 3 in cfg is invalid\n"},
        {MM_HALT, ":2660:Line %s in %s is invalid\n",
         "UX:zrfs kestattach: HALT: Line 3 in cfg is invalid\n"},
        {MM_WARNING, ":3631: Cannot open admin device %s: %s\n",
         "UX:zrfs kestattach: WARNING:  Cannot open admin device 3: cfg\n"},
        {MM_INFO, ":2772:Kestrel volume %s does not belong to diskgroup %s\n",
         "UX:zrfs kestattach: INFO: Kestrel volume 3 does not belong to diskgroup cfg\n"},
        {MM_NOSTD, ":3567:zrfs %s: Usage:%s\n", "zrfs 3: Usage:cfg\n"},
        {MM_NOGET, ":2660:Line %s in %s is invalid\n",
         "UX:zrfs kestattach: ERROR: Line 3 in cfg is invalid\n"},
        {MM_NOSTD | MM_NOGET | MM_WARNING, ":2660:Line %s in %s is invalid\n",
         "Line 3 in cfg is invalid\n"},
        // A format without a catalogue number is printed whole, looked up or not.
        {MM_ERROR, "plain %s and %s\n", "UX:zrfs kestattach: ERROR: plain 3 and cfg\n"},
        {MM_NOGET, "plain %s and %s\n", "UX:zrfs kestattach: ERROR: plain 3 and cfg\n"},
        {MM_NOGET | MM_NOSTD, ":123456:%s%s\n", ":123456:3cfg\n"},
        // A severity this layer does not know keeps the label alone.
        {7, ":0001:%s%s\n", "UX:zrfs kestattach: 3cfg\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.format);
        SCOPED_TRACE(r.flags);
        EXPECT_EQ(message_of(r.flags, r.format, "3", "cfg"), r.expected);
    }
}

TEST_F(messages_test, result_is_the_byte_count_and_errno_survives) {
    memory_stream out;
    // A value other than zero is planted first, so that both clearing and overwriting errno would
    // show.
    errno = ENOSPC;
    const int n = zr_iprintf(out.get(), MM_ERROR, ":0002:%s\n", "abc");
    // Checked before out.text() and the other calls get a chance to change errno.
    EXPECT_EQ(errno, ENOSPC);
    // The count covers the label and severity too, not just the text "abc\n".
    EXPECT_EQ(n, static_cast<int>(out.text().size()));
    // A null stream is answered with -1, not with a crash.
    EXPECT_EQ(zr_iprintf(nullptr, MM_ERROR, ":0002:%s\n", "abc"), -1);
}

TEST_F(messages_test, a_long_message_is_written_whole) {
    // Far longer than fs_errbuf_size (1104), so a fixed buffer of that size inside the writer
    // would show as a cut message.
    const std::string path(5000, 'p');
    memory_stream out;
    zr_iprintf(out.get(), MM_NOSTD, ":2692:Cannot open file %s\n", path.c_str());
    EXPECT_EQ(out.text(), "Cannot open file " + path + "\n");
}

TEST(messages_before_setup, carry_no_label) {
    // The label is set only by zr_i18n_setup: a freshly started process, in
    // which no test has run it yet, shows the state before setup.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The body runs in a child process, where a failed expectation would not reach this one, so
    // the verdict travels as the exit code: 0 when both conditions hold, 1 otherwise. std::_Exit
    // leaves at once without running exit handlers. The empty pattern accepts whatever the child
    // writes to standard error.
    EXPECT_EXIT(
        {
            memory_stream out;
            zr_iprintf(out.get(), MM_ERROR, ":0002:%s\n", "early");
            std::_Exit(out.text() == "ERROR: early\n" && zr_cmd_name == nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(zr_parse_format, splits_good_heads_and_keeps_bad_ones_whole) {
    struct row {
        const char* format;
        const char* number;
        int text_at;    // offset of the text in the format
        int result_at;  // offset of the result in the format
    };
    // For a good head the result is the closing colon and the text starts one behind it: in
    // ":2660:Line" these are offsets 5 and 6. One to five digits are accepted, and leading zeros
    // are kept as written. A bad head gives number "0" and both pointers at the start of the
    // format.
    const row rows[] = {
        {":2660:Line %s\n", "2660", 6, 5},
        {":1:x", "1", 3, 2},
        {":12345:x", "12345", 7, 6},
        {":0013:", "0013", 6, 5},
        {":00000:x", "00000", 7, 6},
        {"::x", "0", 0, 0},           // nothing between the colons
        {":123456:x", "0", 0, 0},     // six digits
        {":12a4:x", "0", 0, 0},       // a non-digit among the digits
        {":1234", "0", 0, 0},         // no closing colon
        {":1234x", "0", 0, 0},
        {":", "0", 0, 0},             // a lone colon
        {"", "0", 0, 0},
        {"2660:x", "0", 0, 0},        // no leading colon
        {" :2660:x", "0", 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.format);
        // Five digits and the terminator fill the array. The X filling makes a missing terminator
        // visible, because "1" would then read as "1XXXX".
        char number[6] = "XXXXX";
        const char* text = nullptr;
        const char* result = zr_parse_format(r.format, number, &text);
        EXPECT_STREQ(number, r.number);
        EXPECT_EQ(text, r.format + r.text_at);
        EXPECT_EQ(result, r.format + r.result_at);
    }
    char number[6] = "XXXXX";
    // Starts as a valid pointer to prove that a null format resets it to null.
    const char* text = "unchanged";
    EXPECT_EQ(zr_parse_format(nullptr, number, &text), nullptr);
    EXPECT_STREQ(number, "0");
    EXPECT_EQ(text, nullptr);
}

TEST_F(messages_test, fs_err_fmt_keeps_the_text_and_shows_the_message) {
    // Overwrites what earlier calls left behind, so the text found afterwards, terminator
    // included, must come from this call.
    std::memset(fs_errbuf, 'Z', sizeof fs_errbuf);
    char* result = nullptr;
    const std::string err = stderr_of([&] {
        result = fs_err_fmt(fs_errbuf, ":0003:%sCannot open %s: %s\n", zr_msg_prefix, "/dev/dsk/c0",
                            "No such device");
    });
    EXPECT_EQ(result, fs_errbuf);
    // The buffer holds the bare text, while the label and severity appear only in what goes to
    // standard error.
    EXPECT_STREQ(fs_errbuf, "Cannot open /dev/dsk/c0: No such device\n");
    EXPECT_EQ(err, "UX:zrfs kestattach: ERROR: Cannot open /dev/dsk/c0: No such device\n");
}

TEST_F(messages_test, fs_err_fmt_uses_a_plain_format_whole) {
    // The format has colons but does not begin with one, so nothing is split off as a number.
    const std::string err = stderr_of([] { fs_err_fmt(fs_errbuf, "%d: odd: %s\n", 7, "x"); });
    EXPECT_STREQ(fs_errbuf, "7: odd: x\n");
    EXPECT_EQ(err, "UX:zrfs kestattach: ERROR: 7: odd: x\n");
}

TEST_F(messages_test, fs_err_fmt_is_bounded_by_its_buffer) {
    // The text comes to 3016 characters. The buffer keeps the first 1103 and the terminator, yet
    // standard error gets all of it, so the message cannot be printed from the cut copy.
    const std::string path(3000, 'q');
    const std::string err = stderr_of(
        [&] { fs_err_fmt(fs_errbuf, ":0003:%sCannot open %s: %s\n", "", path.c_str(), "E"); });
    const std::string whole = "Cannot open " + path + ": E\n";
    EXPECT_EQ(std::string(fs_errbuf), whole.substr(0, fs_errbuf_size - 1));
    EXPECT_EQ(err, "UX:zrfs kestattach: ERROR: " + whole);
}

TEST_F(messages_test, gettxt_answers_the_default_text) {
    const char* format = ":0019:%s%s is a snapshot\n";
    // The same address, not merely equal text: the answer points just behind the six characters of
    // ":0019:".
    EXPECT_EQ(zr_gettxt(format), format + 6);
    const char* plain = "no number";
    EXPECT_EQ(zr_gettxt(plain), plain);
}

TEST_F(messages_test, sniprintf_puts_the_short_head_before_the_text) {
    char buf[128];
    // The result counts the 25 characters of the text and leaves out the head, although the head
    // is in the buffer.
    EXPECT_EQ(zr_sniprintf(buf, sizeof buf, MM_ERROR, ":2660:Line %s in %s is invalid\n", "4",
                           "cfg"),
              static_cast<int>(std::strlen("Line 4 in cfg is invalid\n")));
    EXPECT_STREQ(buf, "zrfs kestattach: Line 4 in cfg is invalid\n");

    EXPECT_EQ(zr_sniprintf(buf, sizeof buf, MM_NOSTD, ":2660:Line %s in %s is invalid\n", "4",
                           "cfg"),
              25);
    EXPECT_STREQ(buf, "Line 4 in cfg is invalid\n");

    // The pointer is put back right after the call, before the check, so that the null does not
    // leak into later tests.
    const char* saved = zr_cmd_name;
    zr_cmd_name = nullptr;  // as before setup
    zr_sniprintf(buf, sizeof buf, MM_ERROR, ":0002:%s\n", "t");
    zr_cmd_name = saved;
    EXPECT_STREQ(buf, "t\n");
}

TEST_F(messages_test, sniprintf_never_writes_past_its_size) {
    struct row {
        int size;
        long flags;
        const char* expected;
    };
    // Head "zrfs kestattach: " is 17 characters; text "Line 4 in cfg is invalid\n".
    const row rows[] = {
        {1, MM_ERROR, ""},
        {10, MM_ERROR, "zrfs kest"},
        {18, MM_ERROR, "zrfs kestattach: "},
        {22, MM_ERROR, "zrfs kestattach: Line"},
        {5, MM_NOSTD, "Line"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.size);
        char buf[64];
        // The marker shows how far the call wrote: bytes from r.size on must still be '#'. With
        // size 22 the head takes 17, "Line" 4 and the terminator 1.
        std::memset(buf, '#', sizeof buf);
        const int n =
            zr_sniprintf(buf, r.size, r.flags, ":2660:Line %s in %s is invalid\n", "4", "cfg");
        EXPECT_EQ(n, 25);  // the length the text would have
        EXPECT_STREQ(buf, r.expected);
        for (std::size_t i = static_cast<std::size_t>(r.size); i < sizeof buf; ++i)
            ASSERT_EQ(buf[i], '#') << "written at " << i;
    }
    // Size 0 with a null buffer only measures: nothing is written, and the answer is the 4
    // characters of "abc\n".
    EXPECT_EQ(zr_sniprintf(nullptr, 0, MM_ERROR, ":0002:%s\n", "abc"), 4);
}

}  // namespace
