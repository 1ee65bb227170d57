// Test fixture of the simulated host's own tests: a fresh host root per test in
// its own temporary directory, and the current directory put back afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>

#include <cstdint>
#include <memory>

#include "host/sim/fault_plan.h"
#include "host/sim/init_root.h"
#include "host/sim/sim_host.h"
#include "host/sim/sim_root.h"

namespace kest::sim {

class fresh_root_test : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/kestsim-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        temp_ = pattern;
        dir_ = temp_ + "/host";
        std::string error;
        ASSERT_TRUE(init_root(dir_, KEST_SIM_BIN_DIR, &error)) << error;
        ASSERT_TRUE(sim_root::open(dir_, &root_, &error)) << error;
        saved_cwd_ = std::filesystem::current_path();
    }

    void TearDown() override {
        host_.reset();
        std::filesystem::current_path(saved_cwd_);
        std::error_code ec;
        std::filesystem::remove_all(temp_, ec);
    }

    // The real path of a simulated one.
    std::string real(const std::string& path) const { return dir_ + path; }

    // Replaces whatever is at path: a symbolic link (a tool installed into the
    // root) is removed, never written through.
    void write_real(const std::string& path, const std::string& text) const {
        std::error_code ec;
        std::filesystem::remove(real(path), ec);
        std::ofstream out(real(path), std::ios::binary);
        out << text;
    }

    std::string read_real(const std::string& path) const {
        std::ifstream in(real(path), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    bool exists_real(const std::string& path) const {
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::symlink_status(real(path), ec));
    }

    // Makes a new simulated host on the root the process's host; its call n,
    // counted from now, fails (0: none).
    void install_sim_host(std::uint64_t fail_at = 0) {
        fault_plan plan;
        plan.fail_at = fail_at;
        host_.reset();
        host_ = std::make_unique<scoped_host>(root_, plan);
    }
    // The calls the installed host has counted.
    std::uint64_t host_calls() const { return host_->get().call_count(); }

    std::string temp_;  // the test's own directory; the host is temp_/host
    std::string dir_;
    sim_root root_;
    std::filesystem::path saved_cwd_;
    std::unique_ptr<scoped_host> host_;
};

}  // namespace kest::sim
