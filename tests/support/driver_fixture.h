// The fixture of the tests of the log driver's requests, on both sides: the
// substitute driver's own tests and those of the procedures that send it
// requests. A fresh simulated host with log device nodes, log volume nodes,
// the driver's state preset without a request, fail rules, and the driver's
// journal lines to assert on.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/log_volume_format.h"
#include "host/sim/driver_state.h"
#include "tests/support/sim_host_fixture.h"

namespace kest::test {

// Whether a captured standard error holds text.
::testing::AssertionResult says(const std::string& err, const std::string& text);

class driver_fixture : public sim_host_fixture {
protected:
    // /dev/kest/NAME, as `kestsim logdev NAME` makes it.
    void logdev(const std::string& name);

    // /dev/zr/rdsk/DG/VOL, a raw volume node whose image holds a first super
    // block copy with the given magic, version and own index (all the driver
    // looks at): by default a valid one. Makes the disk group's directory.
    std::string volume(const std::string& dg, const std::string& vol,
                       std::uint32_t magic = KS_SB_MAGIC, std::uint32_t version = KS_SB_VERSION,
                       std::uint32_t volidx = 0);

    // The device number of a node of the table.
    devno_t devno(const std::string& path) const;

    // The driver's state, preset as `kestsim driver ...` does it: no request.
    void preset_define(const std::string& node, const std::string& dg = "");
    void preset_attach(const std::string& node, const std::string& vol);
    void preset_recover_needed(const std::string& node);
    void preset_cleaner(const std::string& node, std::uint32_t value);
    // `kestsim fail WORDS...`
    void fail(const std::vector<std::string>& words);

    sim::driver_state state() const;
    // The journal's lines so far, and those of the driver's requests alone.
    std::vector<std::string> journal() const;
    std::vector<std::string> requests() const;

private:
    devno_t minor_ = 0;
};

}  // namespace kest::test
