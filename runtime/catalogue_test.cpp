/*
 * Writes catalogue files into a temporary directory and checks which text the message functions
 * then print: the translation, or the default when the translation is missing, too long or takes
 * other arguments. A rooted_host redirects the catalogue's absolute path into that directory and
 * records what is opened. The catalogue is read at the first lookup and then kept, so a test
 * installs its file and sets the locale before its first message. The last two tests call the
 * unescaping and comparison helpers directly, without a host.
 */
#include "runtime/catalogue.h"

#include "runtime/messages.h"
#include "tests/support/files.h"
#include "tests/support/host_doubles.h"
#include "tests/support/runtime_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using kest::test::memory_stream;
using kest::test::rooted_host;
using kest::test::temp_dir;
using kest::test::write_file;

const char* const catalogue_path = "/usr/lib/locale/xx_TEST/LC_MESSAGES/uxzrfs";

// The locale variables belong to the whole process, so they are cleared on both sides of a test:
// before, against the user's own settings, and after, for the tests that follow.
class catalogue_test : public ::testing::Test {
protected:
    void SetUp() override {
        kest::set_host(&host_);
        kest::test::clear_locale();
        // Given a full path, of which only the last part, kestattach, shows up in the message
        // prefix.
        zr_i18n_setup("/usr/sbin/kestattach");
    }
    void TearDown() override {
        kest::test::clear_locale();
        // host_ dies with the fixture, so its address must not stay registered.
        kest::set_host(nullptr);
    }

    // Installs a catalogue whose line N is lines[N], for numbers given.
    void install(const std::vector<std::pair<int, std::string>>& lines) {
        // The highest number sets the length of the file, and numbers not given become empty
        // lines. Numbers must be at least 1, since n - 1 is the index. A text must hold \n as two
        // characters: a real newline would shift all later messages.
        int last = 0;
        for (const auto& [n, text] : lines) last = std::max(last, n);
        std::vector<std::string> all(static_cast<std::size_t>(last));
        for (const auto& [n, text] : lines) all[static_cast<std::size_t>(n - 1)] = text;
        std::string file;
        for (const auto& line : all) file += line + "\n";
        write_file(root_.path() + catalogue_path, file);
    }

    // Both arguments are always passed; a format with fewer conversions ignores the surplus.
    // Formats may therefore use %s only, at most twice.
    static std::string message(long flags, const char* format, const char* a, const char* b) {
        memory_stream out;
        zr_iprintf(out.get(), flags, format, a, b);
        return out.text();
    }

    // Must stay declared before host_, whose initializer calls root_.path().
    temp_dir root_;
    rooted_host host_{root_.path()};
};

TEST_F(catalogue_test, a_translation_with_the_same_conversions_is_used) {
    // Only 2660 and 2692 can replace their defaults. The others differ in their conversions, and
    // printing them would read the arguments wrongly; %n would even write through one.
    install({{2660, "Zeile %s in %s ist ung\\tueltig\\n"},
             {2692, "Datei %s nicht offen \\\\ \\q\\n"},
             {2693, "Falsch %d statt %s\\n"},          // another conversion
             {2694, "Nur %s\\n"},                       // one conversion too few
             {2695, "Zu viele %s %s %s\\n"},            // one too many
             {2696, "Prozent %% hinzu %s\\n"},          // an added %%
             {2697, "Gefaehrlich %n%s\\n"}});
    ::setenv("LANG", "xx_TEST", 1);
    EXPECT_EQ(message(MM_ERROR, ":2660:Line %s in %s is invalid\n", "3", "cfg"),
              "UX:zrfs kestattach: ERROR: Zeile 3 in cfg ist ung\tueltig\n");
    // The file holds two backslashes, a blank and \q. The pair becomes one backslash, while \q is
    // no known escape and stays whole.
    EXPECT_EQ(message(MM_NOSTD, ":2692:Cannot open file %s\n", "/a", nullptr),
              "Datei /a nicht offen \\ \\q\n");
    struct row {
        const char* format;
        const char* expected;
    };
    const row defaults[] = {
        {":2693:Cannot open file %s\n", "Cannot open file x\n"},
        {":2694:Problem reading file %s: %s\n", "Problem reading file x: y\n"},
        {":2695:Problem writing file %s: %s\n", "Problem writing file x: y\n"},
        {":2696:Cannot open device %s\n", "Cannot open device x\n"},
        {":2697:Cannot lseek device %s to %s\n", "Cannot lseek device x to y\n"},
    };
    for (const row& r : defaults) {
        SCOPED_TRACE(r.format);
        EXPECT_EQ(message(MM_NOSTD, r.format, "x", "y"), r.expected);
    }
    // No lookup with MM_NOGET; zr_gettxt and zr_sniprintf look up too.
    EXPECT_EQ(message(MM_NOSTD | MM_NOGET, ":2660:Line %s in %s is invalid\n", "3", "cfg"),
              "Line 3 in cfg is invalid\n");
    EXPECT_STREQ(zr_gettxt(":2660:Line %s in %s is invalid\n"), "Zeile %s in %s ist ung\tueltig\n");
    char buf[100];
    zr_sniprintf(buf, sizeof buf, MM_ERROR, ":2660:Line %s in %s is invalid\n", "5", "c");
    EXPECT_STREQ(buf, "zrfs kestattach: Zeile 5 in c ist ung\tueltig\n");
    // Numbers without a line, or with an empty one, keep the default text.
    EXPECT_EQ(message(MM_NOSTD, ":2659:Gap %s%s\n", "a", "b"), "Gap ab\n");
    EXPECT_EQ(message(MM_NOSTD, ":9999:Beyond %s%s\n", "a", "b"), "Beyond ab\n");
    EXPECT_EQ(message(MM_NOSTD, ":0:Zero %s%s\n", "a", "b"), "Zero ab\n");
}

TEST_F(catalogue_test, loaded_once_per_process_and_a_missing_one_is_tried_once) {
    ::setenv("LC_MESSAGES", "xx_TEST", 1);
    // No file is installed, so the open fails. The load still counts as done, and the remaining
    // four messages do not try again.
    for (int i = 0; i < 5; ++i) message(MM_ERROR, ":0002:%s%s\n", "a", "b");
    EXPECT_EQ(host_.opened, std::vector<std::string>{catalogue_path});

    // Nothing is opened for a message that needs no lookup.
    kest::catalogue_forget();
    // After the forget a lookup would open the file again; without it, an empty list would prove
    // nothing about the two messages below.
    host_.opened.clear();
    message(MM_ERROR | MM_NOGET, ":0002:%s%s\n", "a", "b");
    message(MM_ERROR, "plain %s%s\n", "a", "b");
    EXPECT_TRUE(host_.opened.empty());
}

TEST_F(catalogue_test, a_line_too_long_has_no_translation_and_keeps_the_numbering) {
    install({{1, "Eins %s%s\\n"}, {2, std::string(5000, 'L') + "%s%s"}, {3, "Drei %s%s\\n"},
             {4, std::string(1024, 'M') + "%s%s"}});
    ::setenv("LC_ALL", "xx_TEST", 1);
    EXPECT_EQ(message(MM_NOSTD, ":0001:One %s%s\n", "a", "b"), "Eins ab\n");
    EXPECT_EQ(message(MM_NOSTD, ":0002:Two %s%s\n", "a", "b"), "Two ab\n");
    EXPECT_EQ(message(MM_NOSTD, ":0003:Three %s%s\n", "a", "b"), "Drei ab\n");
    EXPECT_EQ(message(MM_NOSTD, ":0004:Four %s%s\n", "a", "b"), "Four ab\n");
}

// The first non-empty variable decides alone: LC_ALL=C gives no locale even when LC_MESSAGES names
// one. Null in a row means unset. "C" is compared with the whole name before "." or "@", so Ca_ES
// passes, and "..." is an ordinary directory name.
TEST_F(catalogue_test, the_locale_comes_from_the_first_variable_set) {
    struct row {
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        const char* expected;
    };
    const row rows[] = {
        {"de_DE", "fr_FR", "it_IT", "de_DE"},
        {"", "fr_FR", "it_IT", "fr_FR"},
        {nullptr, nullptr, "it_IT", "it_IT"},
        {nullptr, nullptr, nullptr, ""},
        {"", "", "", ""},
        {"C", "fr_FR", nullptr, ""},
        {"POSIX", nullptr, nullptr, ""},
        {"C.UTF-8", "fr_FR", nullptr, ""},
        {"POSIX@x", nullptr, nullptr, ""},
        {"Ca_ES", nullptr, nullptr, "Ca_ES"},
        {"..", nullptr, nullptr, ""},
        {"../../../tmp", nullptr, nullptr, ""},
        {"de/../..", nullptr, nullptr, ""},
        {"/abs", nullptr, nullptr, ""},
        {"...", nullptr, nullptr, "..."},
        {"de_DE.UTF-8@euro", nullptr, nullptr, "de_DE.UTF-8@euro"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.lc_all ? r.lc_all : "-") + " " +
                     (r.lc_messages ? r.lc_messages : "-") + " " + (r.lang ? r.lang : "-"));
        kest::test::clear_locale();
        if (r.lc_all) ::setenv("LC_ALL", r.lc_all, 1);
        if (r.lc_messages) ::setenv("LC_MESSAGES", r.lc_messages, 1);
        if (r.lang) ::setenv("LANG", r.lang, 1);
        EXPECT_EQ(kest::catalogue_locale(), r.expected);
    }
}

TEST_F(catalogue_test, a_locale_that_would_leave_its_directory_opens_nothing) {
    install({{2, "Bad %s%s\\n"}});
    // This is where the locale ".." would lead from /usr/lib/locale. Its second line has matching
    // conversions, so following that path would show up as "Escaped ab".
    write_file(root_.path() + "/usr/lib/LC_MESSAGES/uxzrfs", "x\nEscaped %s%s\n");
    for (const char* locale : {"..", "../..", "xx_TEST/../..", "C", "POSIX"}) {
        SCOPED_TRACE(locale);
        kest::test::clear_locale();
        host_.opened.clear();
        ::setenv("LANG", locale, 1);
        EXPECT_EQ(message(MM_NOSTD, ":0002:Two %s%s\n", "a", "b"), "Two ab\n");
        EXPECT_TRUE(host_.opened.empty());
    }
}

// Pairs are consumed from left to right: in \\n the first two characters make a backslash and the
// n stays a letter. A lone backslash at the end is kept.
TEST(catalogue_unescape, escapes) {
    struct row {
        const char* line;
        const char* text;
    };
    const row rows[] = {
        {"plain", "plain"},           {"a\\nb", "a\nb"},     {"\\t", "\t"},
        {"\\\\n", "\\n"},             {"\\q", "\\q"},        {"end\\", "end\\"},
        {"\\\\\\n", "\\\n"},          {"", ""},
    };
    for (const row& r : rows) EXPECT_EQ(kest::catalogue_unescape(r.line), r.text) << r.line;
}

// Directives are compared as text, so %5d and %d differ although they take the same argument. A
// malformed directive fails even against an identical string.
TEST(same_conversions, compares_every_directive) {
    struct row {
        const char* a;
        const char* b;
        bool same;
    };
    const row rows[] = {
        {"Line %s in %s\n", "Zeile %s in %s", true},
        {"no conversions", "keine", true},
        {"%d%%", "%d und %%", true},
        {"%s", "%d", false},
        {"%s", "%s %s", false},
        {"%s %s", "%s", false},
        {"%d", "%ld", false},
        {"%5d", "%d", false},
        {"%%", "", false},
        {"%s", "%n", false},
        {"%s", "%1$s", false},
        {"%s", "%*s", false},
        {"50%", "50%", false},  // malformed on both sides
        {"%s", "%s %", false},
        {"%-8.3lld", "%-8.3lld!", true},
    };
    for (const row& r : rows) {
        EXPECT_EQ(kest::same_conversions(r.a, r.b), r.same) << r.a << " / " << r.b;
        // Swapped arguments must give the same answer, so a surplus directive is noticed on either
        // side.
        EXPECT_EQ(kest::same_conversions(r.b, r.a), r.same) << r.b << " / " << r.a;
    }
}

}  // namespace
