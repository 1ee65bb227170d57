// Installing puts the production command, its second name and the manual
// pages into the tree, and nothing of the simulated host.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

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
    // The second name's page is the first's, by a link that works installed and in the source tree.
    ASSERT_TRUE(fs::is_symlink(man + "/kestdetach.1m"));
    EXPECT_EQ(fs::read_symlink(man + "/kestdetach.1m"), "kestattach.1m");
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

// Something standing where the second name goes makes the install fail; it
// must not report success with kestdetach missing.
TEST(install, fails_when_the_kestdetach_link_cannot_be_made) {
    kest::test::temp_dir dest;
    const std::string link = dest.path() + "/usr/sbin/kestdetach";
    fs::create_directories(link + "/in_the_way");
    auto r = run_process("/usr/bin/env", {"cmake", "--install", KEST_BINARY_DIR, "--prefix", "/usr"},
                         {{"DESTDIR", dest.path()}});
    EXPECT_NE(r.exit_code, 0) << r.out;
    EXPECT_FALSE(fs::is_symlink(link));
}

// With --strip every production program the build made is installed, and
// stripped: one installed as a plain file instead of a target would keep its
// symbols and debugging sections. Its links stay links.
TEST(install, strip_installs_every_production_program_stripped) {
    kest::test::temp_dir dest;
    auto r = run_process("/usr/bin/env",
                         {"cmake", "--install", KEST_BINARY_DIR, "--prefix", "/usr", "--strip"},
                         {{"DESTDIR", dest.path()}});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    std::vector<fs::path> built;
    for (const auto& entry : fs::directory_iterator(KEST_BIN_DIR)) built.push_back(entry.path());
    std::sort(built.begin(), built.end());
    ASSERT_TRUE(std::find(built.begin(), built.end(), fs::path(KEST_BIN_DIR) / "kestattach") !=
                built.end());
    const fs::path sbin = dest.path() + "/usr/sbin";
    for (const fs::path& program : built) {
        SCOPED_TRACE(program.filename().string());
        const fs::path installed = sbin / program.filename();
        if (fs::is_symlink(program)) {
            ASSERT_TRUE(fs::is_symlink(installed));
            EXPECT_EQ(fs::read_symlink(installed), fs::read_symlink(program));
            continue;
        }
        ASSERT_TRUE(fs::is_regular_file(installed)) << "not installed";
        const auto kind = run_process("/usr/bin/env", {"file", "-b", installed.string()});
        ASSERT_EQ(kind.exit_code, 0) << kind.err;
        EXPECT_NE(kind.out.find("ELF"), std::string::npos) << kind.out;
        EXPECT_NE(kind.out.find(", stripped"), std::string::npos) << kind.out;
        EXPECT_EQ(kind.out.find("debug_info"), std::string::npos) << kind.out;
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
    // With neither -a nor a log volume the command stops at its usage message, so the outcome
    // needs no driver or configuration on the machine that runs the test.
    EXPECT_EQ(r.exit_code, 3);
    // The text is that of kestdetach although the installed file behind the link is kestattach:
    // the program goes by the name it is started under.
    EXPECT_EQ(r.err,
              "UX:zrfs kestdetach: ERROR: Must supply the -a option or a log volume\n"
              "zrfs kestdetach: Usage:\n"
              "\tkestdetach [-Vr] -a\n"
              "\tkestdetach [-V] [-g diskgroup] [kestdev] kestvol\n");
}

}  // namespace
