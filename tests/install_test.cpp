// Installing puts the production command, its second name and the manual
// pages into the tree, and nothing of the simulated host.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;
using kest::test::read_file;
using kest::test::run_process;

namespace {

TEST(install, puts_the_command_its_link_and_the_manual_pages_into_destdir) {
    kest::test::temp_dir dest;
    auto r = run_process("/usr/bin/env", {"cmake", "--install", KEST_BINARY_DIR, "--prefix", "/usr"},
                         {{"DESTDIR", dest.path()}});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    const std::string sbin = dest.path() + "/usr/sbin";
    struct stat st;
    ASSERT_EQ(::stat((sbin + "/kestattach").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0);
    ASSERT_TRUE(fs::is_symlink(sbin + "/kestdetach"));
    EXPECT_EQ(fs::read_symlink(sbin + "/kestdetach"), "kestattach");

    const std::string man = dest.path() + "/usr/share/man/man1m";
    std::string page = read_file(man + "/kestattach.1m");
    for (const char* section : {".SH SYNOPSIS", ".SH OPTIONS", ".SH OPERANDS", ".SH EXIT STATUS",
                                ".SH FILES", ".SH EXAMPLES", "/etc/kest/config"}) {
        EXPECT_NE(page.find(section), std::string::npos) << section;
    }
    EXPECT_NE(read_file(man + "/kestdetach.1m").find("kestattach.1m"), std::string::npos);
    ASSERT_EQ(::stat((sbin + "/zrfsdump").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0);
    page = read_file(man + "/zrfsdump.1m");
    for (const char* section : {".SH SYNOPSIS", ".SH VERBS", ".SH EXIT STATUS", "zrfsdump cat"}) {
        EXPECT_NE(page.find(section), std::string::npos) << section;
    }
    ASSERT_EQ(::stat((sbin + "/zrfsck").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0);
    page = read_file(man + "/zrfsck.1m");
    for (const char* section : {".SH SYNOPSIS", ".SH FINDINGS", ".SH EXIT STATUS", "double-claim"}) {
        EXPECT_NE(page.find(section), std::string::npos) << section;
    }

    // Only what the real system needs: no simulated program, no test tool.
    for (const auto& entry : fs::recursive_directory_iterator(dest.path())) {
        std::string name = entry.path().filename();
        for (const char* sim_only : {"kestsim", "zrprint", "zredit", "kestprint", "cfgtool",
                                     "fuzz_replay", "write_fuzz_seeds"}) {
            EXPECT_NE(name, sim_only) << entry.path();
        }
    }
}

TEST(install, the_installed_command_runs_on_the_real_system_calls) {
    kest::test::temp_dir dest;
    auto inst = run_process("/usr/bin/env", {"cmake", "--install", KEST_BINARY_DIR, "--prefix", "/usr"},
                            {{"DESTDIR", dest.path()}});
    ASSERT_EQ(inst.exit_code, 0) << inst.err;
    // It does not look for a simulated host, whatever the environment says.
    auto r = run_process(dest.path() + "/usr/sbin/kestdetach", {},
                         {{"KEST_SIMROOT", "/nonexistent"},
                          {"LC_ALL", std::nullopt},
                          {"LANG", std::nullopt}},
                         "kestdetach");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.err,
              "UX:zrfs kestdetach: ERROR: Must supply the -a option or a log volume\n"
              "zrfs kestdetach: Usage:\n"
              "\tkestdetach [-Vr] -a\n"
              "\tkestdetach [-V] [-g diskgroup] [kestdev] kestvol\n");
}

}  // namespace
