/*
 * Checks the journal from both sides: how values and arguments are turned into blank-free words,
 * and what the readers return for whole, half-written, oversized and concurrently written files.
 * Most tests write through journal_append or journal_run and read back through journal_lines or
 * journal_print. Where a state cannot be reached that way, the file is changed directly.
 */
#include "host/sim/journal.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/sim/sim_root.h"
#include "tests/support/sim_host_fixture.h"
#include "host/sim/text_files.h"

namespace kest::sim {
namespace {

TEST(journal_field, keeps_a_value_one_word) {
    EXPECT_EQ(journal_field("cd_dev", "/dev/kest/zrlog1"), "cd_dev=/dev/kest/zrlog1");
    EXPECT_EQ(journal_field("cd_dg", ""), "cd_dg=");
    EXPECT_EQ(journal_field("ca_vol", "a b\tc\n"), "ca_vol=a?b?c?");
}

using journal = test::sim_host_fixture;

TEST_F(journal, lines_stay_whole) {
    ASSERT_TRUE(journal_append(root_, "first\nline"));
    char a0[] = "/usr/sbin/zredit", a1[] = "-f", a2[] = "set putil1=x y";
    char* argv[] = {a0, a1, a2};
    ASSERT_TRUE(journal_run(root_, 3, argv));
    std::vector<std::string> lines;
    std::string error;
    ASSERT_TRUE(journal_lines(root_, &lines, &error)) << error;
    // The newline in the first event became a space, while the blanks inside the last argument
    // became '?', so the run still splits into one word per argument.
    EXPECT_EQ(lines, (std::vector<std::string>{"first line", "run /usr/sbin/zredit -f set?putil1=x?y"}));
}

// Printing streams the file: every line ends in a newline, a line still
// being appended included, and the bound of whole-file reads does not apply.
TEST_F(journal, prints_every_line_of_a_journal_of_any_size) {
    ASSERT_TRUE(journal_append(root_, "ioctl /dev/kest/zrlog1 KS_CFG_QUERY -> EEXIST"));
    {
        // Bypasses journal_append, which would end the line, to leave what a reader may see during
        // an append.
        std::ofstream out(root_.state_path(journal_file), std::ios::app | std::ios::binary);
        out << "run /usr/sbin/zrpr";  // half-written
    }
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    std::string error;
    ASSERT_TRUE(journal_print(root_, out, &error)) << error;
    std::rewind(out);
    // Larger than the expected text, so surplus output would show in the comparison.
    std::string text(256, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), out));
    std::fclose(out);
    EXPECT_EQ(text, "ioctl /dev/kest/zrlog1 KS_CFG_QUERY -> EEXIST\nrun /usr/sbin/zrpr\n");

    // Beyond the bound (sparse, so it costs no disk): lines refuse, print copies.
    ASSERT_EQ(::truncate(root_.state_path(journal_file).c_str(),
                         static_cast<off_t>(max_text_file_bytes) + 1), 0);
    // The file is now one byte over the bound, its tail reading as zero bytes.
    std::vector<std::string> lines;
    EXPECT_FALSE(journal_lines(root_, &lines, &error));
    EXPECT_NE(error.find("is larger than"), std::string::npos) << error;
    out = std::fopen("/dev/null", "w");
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(journal_print(root_, out, &error)) << error;
    std::fclose(out);
}

// Processes appending at once never interleave within a line.
TEST_F(journal, concurrent_writers_do_not_mix_lines) {
    // 800 lines of 3009 bytes, newline included, about 2.4 MB in all; the total must stay within
    // max_text_file_bytes or journal_lines would refuse it.
    constexpr int writers = 4, per_writer = 200;
    std::vector<pid_t> pids;
    for (int w = 0; w < writers; ++w) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The filler letter repeats the writer's number, 'a' for 0 and 'b' for 1, so a line
            // can be checked against itself.
            std::string line = "writer" + std::to_string(w) + " " + std::string(3000, 'a' + w);
            for (int i = 0; i < per_writer; ++i) {
                // The child leaves through _exit, which skips the exit handlers and stream buffers
                // inherited from the test process.
                if (!journal_append(root_, line)) ::_exit(1);
            }
            ::_exit(0);
        }
        pids.push_back(pid);
    }
    // Reading must wait for all writers, as journal_lines takes no lock.
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<std::string> lines;
    std::string error;
    ASSERT_TRUE(journal_lines(root_, &lines, &error)) << error;
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(writers * per_writer));
    for (const auto& line : lines) {
        // Eight characters of "writerN " and 3000 of filler; checked first, so that taking the
        // last character below is valid.
        ASSERT_EQ(line.size(), 8u + 3000u) << line.substr(0, 20);
        char c = line[line.size() - 1];
        // Rebuilds the line from its last letter; a piece of another writer's line would differ.
        EXPECT_EQ(line, "writer" + std::to_string(c - 'a') + " " + std::string(3000, c));
    }
}

}  // namespace
}  // namespace kest::sim
