/*
 * Runs ks_get_devname and ks_get_volnum against a fake host whose nodes each test adds itself, and
 * compares both the result and the exact text on standard error. The cases follow the order of the
 * checks in ks_get_devname: length as typed, name and number range, existence, then node type.
 * Several inputs would fail two checks at once, so the message they give shows which check ran
 * first. Calls that end the process run as death tests, and the usage exit they install is
 * process-wide state that has to be reset afterwards.
 */
#include "logadmin/log_device_names.h"

#include "logadmin/usage_exit.h"
#include "tests/support/naming_fake_host.h"
#include "runtime/messages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using naming_test::add_dir;
using naming_test::add_file;
using naming_test::add_node;

class log_device_names : public ::testing::Test {
protected:
    void SetUp() override {
        // The messages are compared word for word, including the system's error text, so the
        // locale is pinned before the message setup runs.
        setenv("LC_ALL", "C", 1);
        zr_i18n_setup("/usr/sbin/kestattach");
        naming_test::install_fake_host();
        add_dir("/dev");
        add_dir("/dev/kest");
    }

    // The result as a string ("<null>" for none) and what went to standard error.
    std::pair<std::string, std::string> get(const std::string& name, int fatal = 0) {
        // Must not be called with fatal set and a name that is no log device, since that ends the
        // whole test program instead of returning. The result is copied into a string at once
        // because the next call reuses the static buffer.
        testing::internal::CaptureStderr();
        const char* r = ks_get_devname(name.c_str(), fatal);
        std::string err = testing::internal::GetCapturedStderr();
        return {r != nullptr ? std::string(r) : "<null>", err};
    }
};

TEST_F(log_device_names, accepted_names) {
    struct name_case {
        const char* typed;
        const char* full;
    } cases[] = {
        {"zrlog7", "/dev/kest/zrlog7"},
        {"/dev/kest/zrlog7", "/dev/kest/zrlog7"},
        {"czrlog7", "/dev/kest/czrlog7"},
        {"zrlog1", "/dev/kest/zrlog1"},
        {"zrlog31", "/dev/kest/zrlog31"},
        {"czrlog1", "/dev/kest/czrlog1"},
        {"czrlog32", "/dev/kest/czrlog32"},
        {"zrlog07", "/dev/kest/zrlog07"},
        {"zrlog7x", "/dev/kest/zrlog7x"},  // reading stops at the first non-digit
        {"zrlog+7", "/dev/kest/zrlog+7"},  // one sign
        {"zrlog 7", "/dev/kest/zrlog 7"},  // leading white space
    };
    for (const name_case& c : cases) add_node(c.full, 'c', 240, 7);
    // The number is only range-checked and the path keeps the typed spelling: "zrlog07" reads as 7
    // but still needs a node called "/dev/kest/zrlog07". The nodes exist beforehand because an
    // accepted name still has to pass the stat.
    for (const name_case& c : cases) {
        EXPECT_EQ(get(c.typed, 1), std::make_pair(std::string(c.full), std::string()))
            << c.typed;
    }
}

// "zrlog" and "zrlogx1" have no digit after the prefix and read as 0, and "zrlog-7" reads as -7,
// all below the lowest number, 1. "zrlog4294967303" is held at INT_MAX, well above 31.
TEST_F(log_device_names, foreign_names_give_null_silently_without_the_flag) {
    const char* names[] = {
        "zrlog0", "zrlog32", "czrlog0", "czrlog33", "zrlog", "czrlog", "7", "zrlog-7",
        "/dev/kest/7", "/dev/kest/admin", "/dev/zrlog1", "zrlogx1", "Zrlog1",
        // Runs of digits beyond any int must not wrap around into the range:
        // 2^32 + 7 and -(2^32 - 7) are 7 modulo 2^32.
        "zrlog4294967303", "zrlog-4294967289", "czrlog99999999999999999999999999999999",
        "zrlog-99999999999999999999999999999",
    };
    for (const char* name : names) {
        // A node of that name makes no difference: the name test comes first.
        add_node(std::string("/dev/kest/") + name, 'c', 240, 1);
        EXPECT_EQ(get(name), std::make_pair(std::string("<null>"), std::string())) << name;
    }
}

constexpr const char* usage_marker = "<usage text>";

// EXPECT_EXIT runs its statement in a child process, so the exit does not end the test program.
// The pattern is anchored at both ends, which proves that nothing else was printed.
TEST_F(log_device_names, a_foreign_name_with_the_flag_ends_in_usage) {
    // Without an installed exit the run still ends with status 3, silently.
    EXPECT_EXIT(ks_get_devname("zrlog0", 1), testing::ExitedWithCode(3),
                "^UX:zrfs kestattach: ERROR: /dev/kest/zrlog0 is not a Kestrel device\n$");
    // This function returns normally and the status is still 3, so an installed usage exit only
    // has to print.
    ks_set_usage_exit([] { std::fprintf(stderr, "%s\n", usage_marker); });
    EXPECT_EXIT(ks_get_devname("zrlog0", 1), testing::ExitedWithCode(3),
                "^UX:zrfs kestattach: ERROR: /dev/kest/zrlog0 is not a Kestrel device\n" +
                    std::string(usage_marker) + "\n$");
    EXPECT_EXIT(ks_get_devname("/tmp/zrlog1", 1), testing::ExitedWithCode(3),
                "ERROR: /tmp/zrlog1 is not a Kestrel device");
    EXPECT_EXIT(ks_get_devname("zrlog4294967303", 1), testing::ExitedWithCode(3),
                "/dev/kest/zrlog4294967303 is not a Kestrel device");
    // The setting outlives the test, so it is cleared for whatever runs next in this process.
    ks_set_usage_exit(nullptr);
}

TEST_F(log_device_names, length_limit_comes_before_the_name_test) {
    // 64 characters are composed (and here fail only for want of a node).
    const std::string typed_64 = "zrlog7" + std::string(58, 'x');
    EXPECT_EQ(get(typed_64), std::make_pair(std::string("<null>"),
                                            "UX:zrfs kestattach: ERROR: Cannot stat device /dev/kest/" +
                                                typed_64 + ": No such file or directory\n"));
    add_node("/dev/kest/" + typed_64, 'c', 240, 7);
    EXPECT_EQ(get(typed_64).first, "/dev/kest/" + typed_64);
    // 65 are refused as typed, even a foreign name with the flag set.
    const std::string typed_65 = "zrlog0" + std::string(59, 'x');
    // "zrlog0" with the flag set would exit the process if the name were tested first; getting a
    // null back shows that the length test wins. The message carries the argument without the
    // directory.
    EXPECT_EQ(get(typed_65, 1),
              std::make_pair(std::string("<null>"),
                             "UX:zrfs kestattach: ERROR: Invalid device " + typed_65 + "\n"));
}

TEST_F(log_device_names, the_node_must_exist_and_be_a_character_node) {
    EXPECT_EQ(get("zrlog3"), std::make_pair(std::string("<null>"),
                                            std::string("UX:zrfs kestattach: ERROR: Cannot stat "
                                                        "device /dev/kest/zrlog3: No such file or "
                                                        "directory\n")));
    // All three names are in range and all three nodes exist, so only the type check can refuse
    // them.
    add_node("/dev/kest/zrlog4", 'b', 240, 4);
    add_dir("/dev/kest/zrlog5");
    add_file("/dev/kest/zrlog6");
    for (const char* name : {"zrlog4", "zrlog5", "zrlog6"}) {
        EXPECT_EQ(get(name), std::make_pair(std::string("<null>"),
                                            "UX:zrfs kestattach: ERROR: /dev/kest/" +
                                                std::string(name) + " is not a character device\n"))
            << name;
    }
}

TEST_F(log_device_names, each_call_fills_the_buffer_afresh) {
    add_node("/dev/kest/zrlog12", 'c', 240, 12);
    add_node("/dev/kest/zrlog1", 'c', 240, 1);
    // The longer name goes first, so a leftover "2" would show in the second result. After the
    // second call, first reads "/dev/kest/zrlog1" too.
    char* first = ks_get_devname("zrlog12", 0);
    ASSERT_NE(first, nullptr);
    char* second = ks_get_devname("zrlog1", 0);
    EXPECT_EQ(second, first);  // one static buffer
    EXPECT_STREQ(second, "/dev/kest/zrlog1");
}

TEST_F(log_device_names, volnum_gives_the_whole_device_number) {
    // Minor 0x2abcd needs 18 bits and major 270 needs 9, so a device number cut to 16-bit or 8-bit
    // parts would not compare equal.
    add_node("/dev/zr/rdsk/dg1/vol1", 'c', 270, 0x2abcd);
    EXPECT_EQ(ks_get_volnum("/dev/zr/rdsk/dg1/vol1"), kest::host::dev_make(270, 0x2abcd));
    // No type test: a plain file has device number 0, without a message.
    add_file("/etc/plain");
    // A result of 0 is ambiguous, since a failed stat gives 0 as well. Only the message tells the
    // two apart, which is why both cases capture standard error.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ks_get_volnum("/etc/plain"), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStderr();
    EXPECT_EQ(ks_get_volnum("/dev/kest/none"), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "UX:zrfs kestattach: ERROR: Cannot stat device /dev/kest/none: No such file or "
              "directory\n");
}

}  // namespace
