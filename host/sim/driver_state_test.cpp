/*
 * Checks the text form of the driver state: field escaping, a full write and read back, and the
 * lines the parser must refuse. The tests work on strings and structures in memory, without a
 * simulated root.
 */
#include "host/sim/driver_state.h"

#include <gtest/gtest.h>

namespace kest::sim {
namespace {

TEST(driver_state_text, escaping_keeps_every_value_one_word) {
    // "%41" is there because a percent sign left unescaped would read back as "A".
    const std::string values[] = {"", "dg1", "a b", "100%", "x,y", "tab\there", "\x01\xff", "%41"};
    for (const auto& v : values) {
        const std::string e = escape_field(v);
        EXPECT_EQ(e.find_first_of(" \t\n,"), std::string::npos) << e;
        std::string back;
        ASSERT_TRUE(unescape_field(e, &back)) << e;
        EXPECT_EQ(back, v);
    }
    std::string out;
    // Covers an escape cut short after no digit or one, one with a non-hex digit, and a lone
    // percent sign at the end of other text.
    for (const char* bad : {"%", "%4", "%G1", "abc%"})
        EXPECT_FALSE(unescape_field(bad, &out)) << bad;
}

// Uses edge values: the largest 32-bit cleaner word, the first and last file-system slots, a
// volume in record 2 with the earlier records free, and names holding a space and a comma.
TEST(driver_state_text, a_state_reads_back_as_written) {
    driver_state st;
    log_device_state d;
    d.node = "/dev/kest/czrlog3";
    d.dg = "my dg";
    d.cleaner = 4294967295u;
    d.vols[2] = {"/dev/zr/rdsk/dg1/vol01", 63176709};
    d.fs[0] = "/mnt/a,b";
    d.fs[31] = "/mnt/z";
    st.devices.push_back(d);
    log_device_state plain;
    plain.node = "/dev/kest/zrlog1";
    st.devices.push_back(plain);
    st.set_flags({"/dev/kest/czrlog3", true, false});
    st.set_flags({"/dev/kest/czrlog9", false, true});  // flags of an undefined device stay

    driver_state back;
    std::string error;
    ASSERT_TRUE(parse_driver_state(format_driver_state(st), &back, &error)) << error;
    // Comparing the two texts covers every written field at once; the checks below look at parsed
    // values directly, which a matching pair of texts alone would not prove.
    EXPECT_EQ(format_driver_state(back), format_driver_state(st));
    ASSERT_EQ(back.devices.size(), 2u);
    EXPECT_EQ(back.devices[0].dg, "my dg");
    EXPECT_EQ(back.devices[0].vols[2].devno, 63176709u);
    EXPECT_EQ(back.devices[0].fs[0], "/mnt/a,b");
    EXPECT_TRUE(back.flags("/dev/kest/czrlog3").master);
    EXPECT_TRUE(back.flags("/dev/kest/czrlog9").recover);
    EXPECT_EQ(format_device_status(back, back.devices[0]),
              "device /dev/kest/czrlog3 dg=my%20dg vols=/dev/zr/rdsk/dg1/vol01 "
              "fs=0:/mnt/a%2Cb,31:/mnt/z cleaner=4294967295 master=1 recover=0");
    // Empty lists still print their keys, and a node without the cluster prefix gets no flags.
    EXPECT_EQ(format_device_status(back, back.devices[1]),
              "device /dev/kest/zrlog1 dg= vols= fs= cleaner=0");
}

// Each text breaks one rule. Where the bad line needs a device, a valid device line comes first,
// so that the refusal is due to the second line.
TEST(driver_state_text, malformed_lines_are_refused) {
    const char* texts[] = {
        "device /dev/kest/zrlog1 dg=\n",                                         // no cleaner
        "device /dev/kest/zrlog1 dg= cleaner=4294967296\n",                      // too large
        "vol /dev/kest/zrlog1 0 /v 1\n",                                         // undefined device
        "device /dev/kest/zrlog1 dg= cleaner=0\nvol /dev/kest/zrlog1 4 /v 1\n",  // index 4
        "device /dev/kest/zrlog1 dg= cleaner=0\nfs /dev/kest/zrlog1 32 n\n",     // slot 32
        "device /dev/kest/zrlog1 dg= cleaner=0\ndevice /dev/kest/zrlog1 dg= cleaner=0\n",
        "cluster /dev/kest/czrlog1 master=2 recover=0\n",
        "something else\n",
    };
    for (const char* t : texts) {
        driver_state st;
        std::string error;
        EXPECT_FALSE(parse_driver_state(t, &st, &error)) << t;
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace kest::sim
