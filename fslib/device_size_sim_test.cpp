// The volume names and sizes in-process on the simulated host: volumes and
// slices made by kestsim, their length asked of the substitute zrprint, their
// capability set with `kestsim volcap`.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fslib/device_size.h"
#include "runtime/catalogue.h"
#include "runtime/host_fd.h"
#include "runtime/messages.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/sim_host_fixture.h"

namespace {

// Builds the devices once per test with kestsim, then calls the size routines in this process.
// After kestsim changes a device, install_sim_host has to run before the host is used again, an
// order the tests below keep as well.
class device_size_sim_test : public kest::test::sim_host_fixture {
protected:
    void SetUp() override {
        sim_host_fixture::SetUp();
        kest::test::clear_locale();
        kest::catalogue_forget();
        zr_i18n_setup("/usr/sbin/zrfsdump");
        install_sim_host();
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"volume", "--blank", "dg1", "vol1", "2048000"},
                 {"volume", "--blank", "rootdg", "vol2", "320"},
                 {"slice", "--blank", "c0t0d0s4", "4000"},
                 {"node", "/dev/zr/rdsk/vol3", "c", "270", "40"}}) {
            // vol3 is made as a bare node directly under rdsk, the form that names a volume
            // without its disk group. A failed command stops the setup, so no test runs on half
            // the devices.
            const kest::test::process_result r = kestsim(args);
            ASSERT_EQ(r.exit_code, 0) << r.err;
        }
        install_sim_host();
    }
};

// The refused paths must exist too, because a failed stat also gives 1 and would hide the reason
// meant here: one path has no rdsk part, the other has no zr before it.
TEST_F(device_size_sim_test, get_dg_vol_names) {
    struct names_case {
        const char* path;
        int want;
        std::string dg, vol;
    } cases[] = {
        {"/dev/zr/rdsk/dg1/vol1", 0, "dg1", "vol1"},
        {"/dev/zr/rdsk/vol3", 0, "rootdg", "vol3"},
        {"/dev/zr/rdsk/rootdg/vol2", 0, "rootdg", "vol2"},
        {"/dev/zr/dsk/dg1/vol1", 1, "", ""},
        {"/dev/rdsk/c0t0d0s4", 1, "", ""},
    };
    for (const names_case& c : cases) {
        std::vector<char> dg(zr_volname_size, '\0');
        std::vector<char> vol(zr_volname_size, '\0');
        EXPECT_EQ(get_dg_vol_names(c.path, dg.data(), vol.data()), c.want) << c.path;
        // After a refusal the buffers may hold parts of the path, so they are compared on success
        // alone.
        if (c.want == 0) {
            EXPECT_EQ(std::string(dg.data()), c.dg) << c.path;
            EXPECT_EQ(std::string(vol.data()), c.vol) << c.path;
        }
    }
}

TEST_F(device_size_sim_test, volumes_with_the_capability_and_slices) {
    ASSERT_EQ(kestsim({"volcap", "dg1", "vol1", "1"}).exit_code, 0);
    install_sim_host();
    {
        // The inner scope closes this descriptor before the host is installed again further down.
        const host_fd fd(host().open("/dev/zr/rdsk/dg1/vol1", 0, 0));
        ASSERT_TRUE(fd.valid());
        EXPECT_EQ(determine_vol_size(fd.get(), "/dev/zr/rdsk/dg1/vol1"), 2048000);
    }
    // The block path is turned into its raw node first, then measured as a volume. The slice fails
    // the volume check and takes its 4000 from the label.
    EXPECT_EQ(determine_disk_size("/dev/zr/dsk/dg1/vol1"), 2048000);
    EXPECT_EQ(determine_disk_size("/dev/dsk/c0t0d0s4"), 4000);
    // The test's own query tool in place of the substitute.
    write_real("/usr/sbin/zrprint", "#!/bin/sh\necho 0x100\n");
    // The script has to be executable, as it is run directly. Its answer is read with the base
    // taken from the prefix, so 0x100 is 256.
    ASSERT_EQ(::chmod(real("/usr/sbin/zrprint").c_str(), 0755), 0);
    EXPECT_EQ(determine_disk_size("/dev/zr/rdsk/dg1/vol1"), 256);
    // Without the bit the volume's length is not asked for.
    ASSERT_EQ(kestsim({"volcap", "dg1", "vol1", "0"}).exit_code, 0);
    install_sim_host();
    const host_fd fd(host().open("/dev/zr/rdsk/dg1/vol1", 0, 0));
    // Path and query tool are still good, so the missing capability bit alone accounts for the -1.
    EXPECT_EQ(determine_vol_size(fd.get(), "/dev/zr/rdsk/dg1/vol1"), -1);
}

}  // namespace
