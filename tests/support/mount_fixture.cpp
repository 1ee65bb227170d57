/*
 * Prepares the host and the process-wide state before each test body, then lets the test change
 * the simulated machine and look at it. Changes go through kestsim runs on the fixture's root,
 * while device numbers come from the in-process host and journal lines from the root. SetUp has to
 * come first, as it creates the double and clears the state left by an earlier test.
 */
#include "tests/support/mount_fixture.h"

#include "host/sim/journal.h"
#include "runtime/catalogue.h"
#include "runtime/messages.h"
#include "tests/support/files.h"
#include "tests/support/runtime_fixture.h"

namespace kest::test {

void mount_fixture::SetUp() {
    sim_host_fixture::SetUp();
    clear_locale();
    catalogue_forget();
    zr_i18n_setup("/usr/sbin/zrfsdump");
    fs_errbuf[0] = '\0';
    install_sim_host();
    renew_double();
}

void mount_fixture::renew_double() {
    double_ = std::make_unique<query_double>(host_->get());
    // The assignment above destroys the previous double, so the new pointer must be installed
    // before any routine runs again.
    set_host(double_.get());
}

void mount_fixture::sim(const std::vector<std::string>& args) const {
    const process_result r = kestsim(args);
    ASSERT_EQ(r.exit_code, 0) << ::testing::PrintToString(args) << "\n" << r.err;
}

void mount_fixture::load(const std::string& node, const std::vector<unsigned char>& bytes) const {
    const std::string file = temp_ + "/load.img";
    write_file(file, std::string(bytes.begin(), bytes.end()));
    sim({"load", node, file});
}

devno_t mount_fixture::rdev(const std::string& path) const {
    host_stat st;
    EXPECT_EQ(host_->get().stat(path.c_str(), &st), 0) << path;
    return st.rdev;
}

std::vector<std::string> mount_fixture::journal() const {
    std::vector<std::string> lines;
    std::string error;
    EXPECT_TRUE(sim::journal_lines(root_, &lines, &error)) << error;
    return lines;
}

std::vector<std::string> mount_fixture::journal_since(std::size_t from,
                                                      const std::string& holding) const {
    const std::vector<std::string> all = journal();
    std::vector<std::string> out;
    // A from at or past the end gives an empty result, and an empty holding matches each line.
    for (std::size_t i = from; i < all.size(); ++i)
        if (all[i].find(holding) != std::string::npos) out.push_back(all[i]);
    return out;
}

}  // namespace kest::test
