// Test support for the driver request procedures: a fresh simulated host per
// test, installed as the process's host, with log device nodes, log volume
// nodes and presets of the substitute driver's state, and the driver's journal
// lines to assert on.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/sim/driver_presets.h"
#include "host/sim/fail_rules.h"
#include "host/sim/init_root.h"
#include "host/sim/journal.h"
#include "host/sim/node_table.h"
#include "host/sim/sim_host.h"
#include "host/sim/sim_root.h"
#include "host/big_endian.h"
#include "host/log_volume_format.h"

namespace driver_test {

// Whether a captured standard error holds text.
inline ::testing::AssertionResult says(const std::string& err, const std::string& text) {
    // Returns an AssertionResult, not a bool, so that EXPECT_TRUE(says(err, "...")) prints both
    // the captured text and the wanted one when it fails. The search is for a plain substring, so
    // an empty text is found in any output.
    if (err.find(text) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "standard error\n"
                                         << err << "\ndoes not hold\n"
                                         << text;
}

// Googletest builds a new fixture object for each test, so the root, the directory and the minor
// counter all start afresh. The helpers that prepare state write to root_, so they can only run
// once SetUp has opened it.
class driver_host_test : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset. The pattern has to be a writable string because mkdtemp
        // replaces the X characters in place; the finished name is then kept in temp_ for
        // TearDown.
        std::string pattern =
            std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/kestdrv-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        temp_ = pattern;
        std::string error;
        // The order is fixed: init_root prepares the directory, open fills root_ from it, and only
        // then is the host built on root_. A failed ASSERT leaves SetUp at that point, and
        // googletest then skips the test body but still runs TearDown.
        ASSERT_TRUE(kest::sim::init_root(temp_ + "/host", KEST_SIM_BIN_DIR, &error)) << error;
        ASSERT_TRUE(kest::sim::sim_root::open(temp_ + "/host", &root_, &error)) << error;
        host_ = std::make_unique<kest::sim::scoped_host>(root_);
    }

    void TearDown() override {
        // The host goes before the directory tree it was built on. The error_code overload keeps a
        // failed removal from throwing out of TearDown.
        host_.reset();
        std::error_code ec;
        std::filesystem::remove_all(temp_, ec);
    }

    // ASSERT_TRUE returns from this helper only: the test is marked as failed, but its body runs
    // on. The same holds for the other void helpers below.
    void logdev(const std::string& name) {
        std::string error;
        ASSERT_TRUE(kest::sim::make_log_device(root_, name, &error)) << error;
    }

    // /dev/zr/rdsk/DG/VOL, a raw volume node whose image carries a valid first
    // super block copy (all the driver looks at).
    std::string volume(const std::string& dg, const std::string& vol) {
        // EXPECT is used throughout because ASSERT macros need a function that returns void. For
        // example, volume("dg1", "vol1") makes the image "dg1.vol1" and returns
        // "/dev/zr/rdsk/dg1/vol1".
        std::error_code ec;
        std::filesystem::create_directories(root_.real("/dev/zr/rdsk/" + dg), ec);
        const std::string image = dg + "." + vol;
        std::string error;
        EXPECT_TRUE(kest::sim::create_image(root_, image, 16 * 8192, &error)) << error;
        unsigned char sb[24] = {};
        kest::store_be32(sb + ks_sb_off::magic, KS_SB_MAGIC);
        kest::store_be32(sb + ks_sb_off::version, KS_SB_VERSION);
        // Mode "r+b" overwrites in place and keeps the rest of the image, where "wb" would cut it
        // to nothing. The 24 bytes land at offsets 8192 to 8215, with every field but magic and
        // version left zero.
        std::FILE* f = std::fopen(kest::sim::image_path(root_, image).c_str(), "r+b");
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            std::fseek(f, 8192, SEEK_SET);
            std::fwrite(sb, 1, sizeof sb, f);
            std::fclose(f);
        }
        kest::sim::node_record n;
        n.path = "/dev/zr/rdsk/" + dg + "/" + vol;
        n.type = 'c';
        n.major = 241;
        // Counts up from 1 within a test, so two volumes made by the same test differ in their
        // device numbers.
        n.minor = ++minor_;
        n.role = std::string(kest::sim::role_volume);
        n.set(kest::sim::key_image, image);
        EXPECT_TRUE(kest::sim::add_node(root_, n, &error)) << error;
        return n.path;
    }

    void define(const std::string& node, const std::string& dg = "") {
        std::string error;
        ASSERT_TRUE(kest::sim::preset_define(root_, node, dg, &error)) << error;
    }
    void attach(const std::string& node, const std::string& vol) {
        std::string error;
        ASSERT_TRUE(kest::sim::preset_attach(root_, node, vol, &error)) << error;
    }
    void needs_recovery(const std::string& node) {
        std::string error;
        ASSERT_TRUE(kest::sim::preset_recover_needed(root_, node, &error)) << error;
    }
    void cleaner(const std::string& node, std::uint32_t value) {
        std::string error;
        ASSERT_TRUE(kest::sim::preset_cleaner(root_, node, value, &error)) << error;
    }
    // `kestsim fail WORDS...`
    void fail(const std::vector<std::string>& words) {
        // The words are parsed first, and a parse error returns before a half-filled rule can be
        // added.
        kest::sim::fail_rule rule;
        std::string error;
        ASSERT_TRUE(kest::sim::parse_fail_rule(words, &rule, &error)) << error;
        ASSERT_TRUE(kest::sim::add_fail_rule(root_, rule, &error)) << error;
    }

    // The driver's journal lines so far.
    std::vector<std::string> requests() const {
        std::vector<std::string> lines, out;
        std::string error;
        EXPECT_TRUE(kest::sim::journal_lines(root_, &lines, &error)) << error;
        for (auto& l : lines) {
            // rfind with position 0 can match only at the start of the line, which makes this a
            // prefix test. Lines of other kinds are dropped and the rest keep their journal order.
            if (l.rfind("ioctl ", 0) == 0) out.push_back(l);
        }
        return out;
    }

    kest::sim::sim_root root_;

private:
    std::string temp_;
    // Declared after root_, so it is also destroyed before root_ if TearDown has not already reset
    // it.
    std::unique_ptr<kest::sim::scoped_host> host_;
    kest::devno_t minor_ = 0;
};

}  // namespace driver_test
