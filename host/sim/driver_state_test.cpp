/*
 * Checks that driver state survives both its text escaping and a save and reload through the
 * database under root_. The store tests share sample_state, save it first, and then query, because
 * the lookups read what is stored and not the value in memory. Whole states are compared as
 * formatted text.
 */
#include "host/sim/driver_state.h"

#include <gtest/gtest.h>

#include "tests/support/sim_host_fixture.h"

namespace kest::sim {
namespace {

TEST(driver_state_text, escaping_keeps_every_value_one_word) {
    // "%41" already looks like an escape, so it comes back unchanged only if the percent sign is
    // itself escaped.
    const std::string values[] = {"", "dg1", "a b", "100%", "x,y", "tab\there", "\x01\xff", "%41"};
    for (const auto& v : values) {
        const std::string e = escape_field(v);
        EXPECT_EQ(e.find_first_of(" \t\n,"), std::string::npos) << e;
        std::string back;
        ASSERT_TRUE(unescape_field(e, &back)) << e;
        EXPECT_EQ(back, v);
    }
    std::string out;
    // These are cut short after zero or one digit, or hold a digit that is not hexadecimal.
    for (const char* bad : {"%", "%4", "%G1", "abc%"})
        EXPECT_FALSE(unescape_field(bad, &out)) << bad;
}

using driver_store = test::sim_host_fixture;

// The values sit at the edges: the largest 32-bit cleaner, the fs slots 0 and 31, a volume in slot
// 2 with slots 0 and 1 empty, and a blank and a comma that need escaping. The second device keeps
// its defaults.
driver_state sample_state() {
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
    return st;
}

TEST_F(driver_store, a_state_reads_back_as_saved) {
    const driver_state st = sample_state();
    driver_state back;
    std::string error;
    ASSERT_TRUE(save_driver_state(root_, st, &error)) << error;
    ASSERT_TRUE(load_driver_state(root_, &back, &error)) << error;
    // Equal text alone would miss a field that the formatter drops on both sides, so single fields
    // are checked below as well.
    EXPECT_EQ(format_driver_state(back), format_driver_state(st));
    ASSERT_EQ(back.devices.size(), 2u);
    EXPECT_EQ(back.devices[0].dg, "my dg");
    EXPECT_EQ(back.devices[0].vols[2].devno, 63176709u);
    EXPECT_EQ(back.devices[0].fs[0], "/mnt/a,b");
    EXPECT_TRUE(back.flags("/dev/kest/czrlog3").master);
    EXPECT_TRUE(back.flags("/dev/kest/czrlog9").recover);
    // An fs entry carries its slot number and a volume does not. The comma inside /mnt/a,b is
    // written %2C because a bare comma separates entries.
    EXPECT_EQ(format_device_status(back, back.devices[0]),
              "device /dev/kest/czrlog3 dg=my%20dg vols=/dev/zr/rdsk/dg1/vol01 "
              "fs=0:/mnt/a%2Cb,31:/mnt/z cleaner=4294967295 master=1 recover=0");
    // This node has no flags set, so the line ends without the master and recover words, while
    // empty fields keep their names.
    EXPECT_EQ(format_device_status(back, back.devices[1]),
              "device /dev/kest/zrlog1 dg= vols= fs= cleaner=0");
}

TEST_F(driver_store, a_device_is_found_by_its_node_and_a_volume_by_its_path) {
    std::string error;
    ASSERT_TRUE(save_driver_state(root_, sample_state(), &error)) << error;
    log_device_state d;
    bool found = false;
    ASSERT_TRUE(find_device(root_, "/dev/kest/czrlog3", &d, &found, &error)) << error;
    ASSERT_TRUE(found);
    EXPECT_EQ(d.vols[2].path, "/dev/zr/rdsk/dg1/vol01");
    EXPECT_EQ(d.fs[31], "/mnt/z");
    // found is still true from the lookup above, so this also proves that a miss resets it. A miss
    // is a success, not an error.
    ASSERT_TRUE(find_device(root_, "/dev/kest/czrlog9", &d, &found, &error)) << error;
    EXPECT_FALSE(found);  // flags alone define nothing

    std::string owner;
    ASSERT_TRUE(device_holding(root_, "/dev/zr/rdsk/dg1/vol01", &owner, &error)) << error;
    EXPECT_EQ(owner, "/dev/kest/czrlog3");
    // Likewise, owner still holds the previous answer and must be emptied when no device has the
    // volume.
    ASSERT_TRUE(device_holding(root_, "/dev/zr/rdsk/dg1/vol02", &owner, &error)) << error;
    EXPECT_EQ(owner, "");

    // Removing a device leaves its node's flags.
    ASSERT_TRUE(erase_device(root_, "/dev/kest/czrlog3", &error)) << error;
    ASSERT_TRUE(device_holding(root_, "/dev/zr/rdsk/dg1/vol01", &owner, &error)) << error;
    EXPECT_EQ(owner, "");
    cluster_flags f;
    ASSERT_TRUE(find_flags(root_, "/dev/kest/czrlog3", &f, &error)) << error;
    EXPECT_TRUE(f.master);
}

// The database holds a volume on one device at most, whatever the spelling of
// its path; a state that breaks this is refused whole.
TEST_F(driver_store, a_volume_on_two_devices_is_refused_and_nothing_changes) {
    std::string error;
    ASSERT_TRUE(save_driver_state(root_, sample_state(), &error)) << error;
    const std::string before = format_driver_state(sample_state());
    // The second spelling reduces to the first: the double slash collapses and "dg1/.." cancels
    // out.
    for (const char* spelling : {"/dev/zr/rdsk/dg1/vol01", "/dev/zr//rdsk/dg1/../dg1/vol01"}) {
        driver_state twice = sample_state();
        twice.devices[1].vols[0] = {spelling, 63176709};
        EXPECT_FALSE(save_driver_state(root_, twice, &error)) << spelling;
        EXPECT_NE(error.find("state.db"), std::string::npos) << error;
        driver_state back;
        // Reloading after each refused save shows that the earlier state is still there in full,
        // with no part of the new one written.
        ASSERT_TRUE(load_driver_state(root_, &back, &error)) << error;
        EXPECT_EQ(format_driver_state(back), before) << spelling;
    }
}

}  // namespace
}  // namespace kest::sim
