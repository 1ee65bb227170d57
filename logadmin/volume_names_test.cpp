#include "logadmin/volume_names.h"

#include "logadmin/naming_test_doubles.h"
#include "runtime/messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class volume_names : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("LC_ALL", "C", 1);
        zr_i18n_setup("kestattach");
        naming_test::install_fake_host();
        naming_test::add_dir("/dev");
        naming_test::add_dir("/dev/zr");
        naming_test::add_dir("/dev/zr/rdsk");
    }
};

TEST_F(volume_names, dgname_checks_the_length_and_the_directory) {
    const std::string name_63(63, 'g');
    const std::string name_64(64, 'g');
    naming_test::add_dir("/dev/zr/rdsk/dg1");
    naming_test::add_dir("/dev/zr/rdsk/" + name_63);
    naming_test::add_dir("/dev/zr/rdsk/" + name_64);
    naming_test::add_file("/dev/zr/rdsk/plain");

    struct dg_case {
        std::string name;
        const char* message;  // null: accepted
    } cases[] = {
        {"dg1", nullptr},
        {name_63, nullptr},
        // An empty name names /dev/zr/rdsk itself.
        {"", nullptr},
        {"dg2", "UX:zrfs kestattach: ERROR: Invalid diskgroup name\n"},
        {"plain", "UX:zrfs kestattach: ERROR: Invalid diskgroup name\n"},
        {name_64, "UX:zrfs kestattach: ERROR: Invalid diskgroup name\n"},
        {name_64 + "g", "UX:zrfs kestattach: ERROR: Invalid diskgroup name\n"},
    };
    for (const dg_case& c : cases) {
        const int before = naming_test::stat_calls();
        testing::internal::CaptureStderr();
        const char* r = ks_get_dgname(c.name.c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.message == nullptr) {
            EXPECT_EQ(r, c.name.c_str()) << c.name;  // the argument itself
            EXPECT_EQ(err, "") << c.name;
        } else {
            EXPECT_EQ(r, nullptr) << c.name;
            EXPECT_EQ(err, c.message) << c.name;
        }
        // A name that is too long is refused before the directory is looked at.
        if (c.name.size() >= 64) {
            EXPECT_EQ(naming_test::stat_calls(), before) << c.name;
        }
    }
}

}  // namespace
