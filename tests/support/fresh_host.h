// A fresh simulated host for one test, made as a user makes one: a temporary
// root made by `kestsim init`, and the simulated programs run on it as
// processes.
#pragma once

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/sim_programs.h"

namespace kest::test {

class fresh_host {
public:
    fresh_host();  // runs kestsim init; fails the test when that fails
    const std::string& path() const { return dir_.path(); }
    // The real file that the simulated path names.
    std::string real(const std::string& sim_path) const { return path() + sim_path; }

    // Runs build/sim/bin/PROGRAM (or PROGRAM itself when it is a path) on this
    // host in the environment of sim_environment, changed by env.
    process_result run(const std::string& program, const std::vector<std::string>& args,
                       const env_list& env = {}, const std::string& argv0 = "") const;
    // The same, started as start_process does.
    pid_t start(const std::string& program, const std::vector<std::string>& args,
                const env_list& env, const std::string& argv0, const std::string& out_file,
                const std::string& err_file) const;
    // kestsim VERB ARGS..., expected to succeed (the test fails otherwise).
    process_result kestsim(const std::vector<std::string>& args) const;

    std::string journal() const { return read_file(real("/.sim/journal")); }

private:
    temp_dir dir_;
};

}  // namespace kest::test
