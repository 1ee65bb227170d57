/*
 * Makes a fresh simulated root for each test and installs a host on it only when asked. In-process
 * calls, kestsim processes and the real-file helpers all work on the same directory.
 */
#include "tests/support/sim_host_fixture.h"

#include "host/sim/fault_plan.h"
#include "host/sim/init_root.h"
#include "tests/support/sim_programs.h"

namespace kest::test {

void sim_host_fixture::SetUp() {
    std::string error;
    ASSERT_TRUE(sim::init_root(dir_, KEST_SIM_BIN_DIR, &error)) << error;
    ASSERT_TRUE(sim::sim_root::open(dir_, &root_, &error)) << error;
    saved_cwd_ = std::filesystem::current_path();
}

void sim_host_fixture::TearDown() {
    host_.reset();
    // Still empty when an assertion ended SetUp early, since TearDown runs even then.
    if (!saved_cwd_.empty()) std::filesystem::current_path(saved_cwd_);
}

void sim_host_fixture::write_real(const std::string& path, const std::string& text) const {
    write_file(real(path), text);
}

std::string sim_host_fixture::read_real(const std::string& path) const {
    return read_file(real(path));
}

bool sim_host_fixture::exists_real(const std::string& path) const {
    std::error_code ec;
    // The link itself is examined, so a dangling symbolic link counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(real(path), ec));
}

void sim_host_fixture::install_sim_host(std::uint64_t fail_at) {
    sim::fault_plan plan;
    plan.fail_at = fail_at;
    // Assignment alone would construct the new host before destroying the old one, leaving two
    // alive at once.
    host_.reset();
    host_ = std::make_unique<sim::scoped_host>(root_, plan);
}

process_result sim_host_fixture::kestsim(const std::vector<std::string>& args,
                                         const env_list& env) const {
    return run_process(sim_bin("kestsim"), args, sim_environment(dir_, env));
}

}  // namespace kest::test
