/*
 * Builds log driver test scenes on a simulated host and reads back what the driver did. The setup
 * helpers and the readers all work on the same root_ through the sim library, so what one call
 * stores there the next one finds; the fixture itself keeps only the last minor number given out.
 * A step the library refuses fails the running test with the library's own message. In the void
 * helpers that failure also ends the helper, while helpers that return a value carry on and return
 * what they have.
 */
#include "tests/support/driver_fixture.h"

#include <cstdio>
#include <filesystem>

#include "host/big_endian.h"
#include "host/sim/driver_presets.h"
#include "host/sim/fail_rules.h"
#include "host/sim/journal.h"
#include "host/sim/node_table.h"

namespace kest::test {

::testing::AssertionResult says(const std::string& err, const std::string& text) {
    if (err.find(text) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "standard error\n"
                                         << err << "\ndoes not hold\n"
                                         << text;
}

void driver_fixture::logdev(const std::string& name) {
    std::string error;
    ASSERT_TRUE(sim::make_log_device(root_, name, &error)) << error;
}

std::string driver_fixture::volume(const std::string& dg, const std::string& vol,
                                   std::uint32_t magic, std::uint32_t version,
                                   std::uint32_t volidx) {
    std::error_code ec;
    // Directories that are already there are no error, so several volumes can be made in one disk
    // group.
    std::filesystem::create_directories(root_.real("/dev/zr/rdsk/" + dg), ec);
    const std::string image = dg + "." + vol;
    std::string error;
    EXPECT_TRUE(sim::create_image(root_, image, 32 * 512, &error)) << error;
    unsigned char sb[24] = {};
    store_be32(sb + ks_sb_off::magic, magic);
    store_be32(sb + ks_sb_off::version, version);
    store_be32(sb + ks_sb_off::volidx, volidx);
    // The image must exist by now: "r+b" opens it for update without creating or truncating it, so
    // only the bytes written below change.
    std::FILE* f = std::fopen(sim::image_path(root_, image).c_str(), "r+b");
    EXPECT_NE(f, nullptr);
    // EXPECT_NE does not leave the function, so a failed open has to be kept away from the stdio
    // calls here.
    if (f != nullptr) {
        // Byte 8192 is sector 16 of 512 bytes, halfway through the 32 sectors asked for above.
        std::fseek(f, 8192, SEEK_SET);
        std::fwrite(sb, 1, sizeof sb, f);
        std::fclose(f);
    }
    sim::node_record n;
    n.path = "/dev/zr/rdsk/" + dg + "/" + vol;
    n.type = 'c';
    n.major = 241;
    // Counted up before use, so a fixture's first volume gets minor 1 and no two volumes it makes
    // share a device number.
    n.minor = ++minor_;
    n.role = std::string(sim::role_volume);
    n.set(sim::key_image, image);
    EXPECT_TRUE(sim::add_node(root_, n, &error)) << error;
    return n.path;
}

devno_t driver_fixture::devno(const std::string& path) const {
    sim::node_record n;
    // When the path is not in the table the test is marked failed, but the caller still gets a
    // number, taken from the record as find_node left it.
    EXPECT_TRUE(sim::find_node(root_, path, &n)) << path;
    return n.rdev();
}

void driver_fixture::preset_define(const std::string& node, const std::string& dg) {
    std::string error;
    ASSERT_TRUE(sim::preset_define(root_, node, dg, &error)) << error;
}

void driver_fixture::preset_attach(const std::string& node, const std::string& vol) {
    std::string error;
    ASSERT_TRUE(sim::preset_attach(root_, node, vol, &error)) << error;
}

void driver_fixture::preset_recover_needed(const std::string& node) {
    std::string error;
    ASSERT_TRUE(sim::preset_recover_needed(root_, node, &error)) << error;
}

void driver_fixture::preset_cleaner(const std::string& node, std::uint32_t value) {
    std::string error;
    ASSERT_TRUE(sim::preset_cleaner(root_, node, value, &error)) << error;
}

void driver_fixture::fail(const std::vector<std::string>& words) {
    sim::fail_rule rule;
    std::string error;
    ASSERT_TRUE(sim::parse_fail_rule(words, &rule, &error)) << error;
    ASSERT_TRUE(sim::add_fail_rule(root_, rule, &error)) << error;
}

sim::driver_state driver_fixture::state() const {
    sim::driver_state st;
    std::string error;
    EXPECT_TRUE(sim::load_driver_state(root_, &st, &error)) << error;
    return st;
}

std::vector<std::string> driver_fixture::journal() const {
    std::vector<std::string> lines;
    std::string error;
    EXPECT_TRUE(sim::journal_lines(root_, &lines, &error)) << error;
    return lines;
}

std::vector<std::string> driver_fixture::requests() const {
    std::vector<std::string> out;
    for (auto& line : journal()) {
        // With a start position of 0, rfind can match only at the very beginning, so a line that
        // merely mentions "ioctl " further on is left out.
        if (line.rfind("ioctl ", 0) == 0) out.push_back(line);
    }
    return out;
}

}  // namespace kest::test
