// The fixture of the tests that run in-process on a simulated host: a fresh
// host root per test in a temporary directory of its own, the simulated host
// installed as the process's host when the test asks, the real files behind
// the simulated paths, and kestsim run on the root. The process's directory is
// put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/sim/sim_host.h"
#include "host/sim/sim_root.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace kest::test {

class sim_host_fixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The real path of a simulated one.
    std::string real(const std::string& path) const { return dir_ + path; }
    // Replaces whatever is at path: a symbolic link (a tool installed into the
    // root) is removed, never written through.
    void write_real(const std::string& path, const std::string& text) const;
    std::string read_real(const std::string& path) const;
    bool exists_real(const std::string& path) const;

    // Makes a new simulated host on the root the process's host; its call n,
    // counted from now, fails (0: none).
    void install_sim_host(std::uint64_t fail_at = 0);
    // The calls the installed host has counted.
    std::uint64_t host_calls() const { return host_->get().call_count(); }

    // kestsim ARGS as a process on this root, in the environment of
    // sim_environment changed by env.
    process_result kestsim(const std::vector<std::string>& args, const env_list& env = {}) const;

    temp_dir scratch_;
    std::string temp_ = scratch_.path();  // the test's own directory; the host is temp_/host
    std::string dir_ = temp_ + "/host";
    sim::sim_root root_;
    std::filesystem::path saved_cwd_;
    std::unique_ptr<sim::scoped_host> host_;
};

}  // namespace kest::test
