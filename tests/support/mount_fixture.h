// The fixture of the mount and device query routines' unit tests: a fresh
// simulated host in-process, seen through a query_double (descriptors
// counted, programs kept, the few faults no fail rule makes), set up with
// kestsim as an administrator sets one up (volumes, slices, nodes, mounts and
// their answers, fail rules); messages in their default texts under the name
// zrfsdump, and small helpers for the texts the routines hand over and the
// journal lines they leave.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/query_double.h"
#include "tests/support/sim_host_fixture.h"

namespace kest::test {

class mount_fixture : public sim_host_fixture {
protected:
    void SetUp() override;

    // A new double over the simulated host, installed: no faults, nothing
    // counted yet (a table's cases each start afresh).
    void renew_double();
    // kestsim ARGS as a process on the root, which must succeed.
    void sim(const std::vector<std::string>& args) const;
    // Writes bytes at the start of a node's image, which keeps its size
    // (kestsim load).
    void load(const std::string& node, const std::vector<unsigned char>& bytes) const;
    // Replaces the mount table's text.
    void write_mnttab(const std::string& text) const { write_real("/etc/mnttab", text); }
    // The device number a node answers with.
    devno_t rdev(const std::string& path) const;

    // The journal's lines, and those holding `holding` written since it had
    // `from` lines.
    std::vector<std::string> journal() const;
    std::vector<std::string> journal_since(std::size_t from, const std::string& holding = "") const;

    // A text the caller owns (released here), or nullopt for null.
    static std::optional<std::string> taken(char* text) {
        if (text == nullptr) return std::nullopt;
        std::string copy = text;
        std::free(text);
        return copy;
    }

    // Runs f and returns what it wrote to standard error.
    template <class F>
    static std::string stderr_of(F&& f) {
        ::testing::internal::CaptureStderr();
        f();
        return ::testing::internal::GetCapturedStderr();
    }

    // The head of an error message of this program.
    static std::string error(const std::string& text) { return "UX:zrfs zrfsdump: ERROR: " + text; }

    // The process's host while the test runs, over the simulated host.
    std::unique_ptr<query_double> double_;
};

}  // namespace kest::test
