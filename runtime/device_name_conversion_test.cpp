/*
 * Checks the block and character node converters against a fake host, and the device:object split
 * and join on plain buffers. A test registers nodes by path, type, major and minor number, then
 * converts a name and compares the answer with the twin it expects. The converter calls go through
 * taken, which turns the malloc'd answer into an optional string, so a refusal compares as
 * nullopt. The cases follow the order of the conversion: length limit, canonical path, directory
 * table, then the search from right to left. The split tests need no host, since they only edit a
 * string in place.
 */
#include "runtime/device_name_conversion.h"

#include "tests/support/naming_fake_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

using naming_test::add_dir;
using naming_test::add_file;
using naming_test::add_node;

// The converters hand out malloc'd text, so it has to go back through free and not delete.
struct free_deleter {
    void operator()(char* p) const { std::free(p); }
};

// Takes ownership of result: the text is copied out first and the block is freed on return, so a
// caller must not use the pointer again.
std::optional<std::string> taken(char* result) {
    if (result == nullptr) return std::nullopt;
    std::unique_ptr<char, free_deleter> owned(result);
    return std::string(result);
}
std::optional<std::string> to_block(const std::string& name) {
    return taken(fs_convto_bspec(name.c_str()));
}
std::optional<std::string> to_char(const std::string& name) {
    return taken(fs_convto_cspec(name.c_str()));
}
// Wraps the expected text so that it compares directly with the optional from to_block and
// to_char; text must not be null.
std::optional<std::string> some(const char* text) { return std::string(text); }

class device_name_conversion : public ::testing::Test {
protected:
    void SetUp() override { naming_test::install_fake_host(); }
};

// Trace of a row: "/dev/rdskx" starts with the nine characters "/dev/rdsk", the rest is "x", and
// "/dev/dsk" + "x" gives "/dev/dskx". The nodes of a pair share a minor number, without which the
// candidate would be refused.
TEST_F(device_name_conversion, table_step_pairs_the_directories_both_ways) {
    add_node("/dev/zr/rdsk/dg1/vol1", 'c', 270, 7);
    add_node("/dev/zr/dsk/dg1/vol1", 'b', 271, 7);  // majors differ between drivers
    add_node("/dev/rdsk/c0t0d0s4", 'c', 32, 12);
    add_node("/dev/dsk/c0t0d0s4", 'b', 33, 12);
    add_node("/dev/rroot", 'c', 1, 0);
    add_node("/dev/root", 'b', 2, 0);
    add_node("/dev/rvol/v", 'c', 3, 1);
    add_node("/dev/vol/v", 'b', 4, 1);
    add_node("/dev/rdskx", 'c', 5, 3);  // the prefix needs no "/" after it
    add_node("/dev/dskx", 'b', 6, 3);

    struct pair_case {
        const char* block;
        const char* character;
    } cases[] = {
        {"/dev/zr/dsk/dg1/vol1", "/dev/zr/rdsk/dg1/vol1"},
        {"/dev/dsk/c0t0d0s4", "/dev/rdsk/c0t0d0s4"},
        {"/dev/root", "/dev/rroot"},
        {"/dev/vol/v", "/dev/rvol/v"},
        {"/dev/dskx", "/dev/rdskx"},
    };
    for (const pair_case& c : cases) {
        EXPECT_EQ(to_block(c.character), some(c.block)) << c.character;
        EXPECT_EQ(to_char(c.block), some(c.character)) << c.block;
    }
}

// The candidate is built from the canonical path, so the answer comes back clean too: dg2/..
// cancels out, and the doubled and trailing slashes go before the table is consulted.
TEST_F(device_name_conversion, names_are_canonicalised_first) {
    add_node("/dev/zr/rdsk/dg1/vol1", 'c', 270, 7);
    add_node("/dev/zr/dsk/dg1/vol1", 'b', 271, 7);
    EXPECT_EQ(to_block("/dev/zr/rdsk/dg2/../dg1//vol1/"), some("/dev/zr/dsk/dg1/vol1"));
    // A relative name has no directory prefix to match until it is resolved against the working
    // directory.
    naming_test::set_cwd("/dev/zr/dsk/dg1");
    EXPECT_EQ(to_char("./vol1"), some("/dev/zr/rdsk/dg1/vol1"));
}

// "/devices/x/rsd0" matches no table prefix, so the search drops the "r" after the last slash and
// arrives at "/devices/x/sd0".
TEST_F(device_name_conversion, search_step_finds_names_outside_the_table) {
    add_node("/devices/x/rsd0", 'c', 40, 9);
    add_node("/devices/x/sd0", 'b', 41, 9);
    EXPECT_EQ(to_block("/devices/x/rsd0"), some("/devices/x/sd0"));
    // Block to character: an "r" after each "/", right-most first.
    add_node("/x/y/d", 'b', 42, 3);
    add_node("/x/ry/d", 'c', 43, 3);
    // Candidates come in the order "/x/y/rd", "/x/ry/d", "/rx/y/d". The first does not exist yet,
    // so the second wins; once it is added below, the same call gives the first.
    EXPECT_EQ(to_char("/x/y/d"), some("/x/ry/d"));
    add_node("/x/y/rd", 'c', 44, 3);
    EXPECT_EQ(to_char("/x/y/d"), some("/x/y/rd"));
}

// Both shortened names are valid block nodes with minor 5, so only the search order decides. The
// "r" at index 4 is dropped before the one at index 1, which gives "/ra/b/c".
TEST_F(device_name_conversion, search_takes_the_right_most_place_first) {
    add_node("/ra/rb/c", 'c', 50, 5);
    add_node("/a/rb/c", 'b', 51, 5);
    add_node("/ra/b/c", 'b', 51, 5);
    EXPECT_EQ(to_block("/ra/rb/c"), some("/ra/b/c"));
}

TEST_F(device_name_conversion, a_failed_candidate_does_not_end_the_search) {
    // Right-most candidate exists with another minor number: rejected.
    add_node("/ra/rb/c", 'c', 50, 5);
    add_node("/ra/b/c", 'b', 51, 6);
    add_node("/a/rb/c", 'b', 51, 5);
    EXPECT_EQ(to_block("/ra/rb/c"), some("/a/rb/c"));

    // The table candidate fails (minor differs); the search goes on and finds
    // a pair elsewhere.
    add_node("/dev/rdsk/rfoo", 'c', 60, 1);
    add_node("/dev/dsk/rfoo", 'b', 61, 2);
    add_node("/dev/rdsk/foo", 'b', 61, 1);
    // The table offers "/dev/dsk/rfoo", whose minor 2 does not match 1, and no further row is
    // tried. The search then drops the "r" of "rfoo" first and reaches "/dev/rdsk/foo" with minor
    // 1.
    EXPECT_EQ(to_block("/dev/rdsk/rfoo"), some("/dev/rdsk/foo"));
}

// Each row breaks one condition of the pair test. Both directions must refuse it, because they
// test the same two nodes with the roles fixed: block first, character second.
TEST_F(device_name_conversion, the_pair_test_requires_both_types_and_the_minor_number) {
    struct bad_case {
        const char* what;
        char block_type;
        char char_type;
        kest::devno_t block_minor;
        kest::devno_t char_minor;
    } cases[] = {
        {"minor numbers differ", 'b', 'c', 4, 5},
        {"block candidate is a character node", 'c', 'c', 4, 4},
        {"character name is a block node", 'b', 'b', 4, 4},
    };
    for (const bad_case& c : cases) {
        // The rows reuse the same two paths, so the host is installed anew for each.
        naming_test::install_fake_host();
        add_node("/dev/rdsk/s1", c.char_type, 7, c.char_minor);
        add_node("/dev/dsk/s1", c.block_type, 8, c.block_minor);
        EXPECT_EQ(to_block("/dev/rdsk/s1"), std::nullopt) << c.what;
        EXPECT_EQ(to_char("/dev/dsk/s1"), std::nullopt) << c.what;
    }
    // Only the minor number is compared; a differing major is fine, and the
    // minor is the low 18 bits of the number.
    naming_test::install_fake_host();
    // 0x3ffff has all 18 minor bits set, the largest minor number there is room for, so a mask
    // that was too narrow or too wide would be noticed here less easily with a small number.
    add_node("/dev/rdsk/s2", 'c', 1, 0x3ffff);
    add_node("/dev/dsk/s2", 'b', 2, 0x3ffff);
    EXPECT_EQ(to_block("/dev/rdsk/s2"), some("/dev/dsk/s2"));
}

// A missing twin fails at stat, while plain files and directories pass stat and fail on the node
// type. "/nothing/here" has neither a table prefix nor a "/r", so no candidate is formed at all.
TEST_F(device_name_conversion, missing_or_plain_files_give_no_result) {
    add_node("/dev/rdsk/only_raw", 'c', 1, 1);
    add_file("/dev/dsk/plain");
    add_file("/dev/rdsk/plain");
    add_dir("/dev/dsk/dir");
    add_dir("/dev/rdsk/dir");
    EXPECT_EQ(to_block("/dev/rdsk/only_raw"), std::nullopt);
    EXPECT_EQ(to_block("/dev/rdsk/plain"), std::nullopt);
    EXPECT_EQ(to_char("/dev/dsk/dir"), std::nullopt);
    EXPECT_EQ(to_block("/nothing/here"), std::nullopt);
    // "/r" at the very end leaves nothing to name.
    add_node("/dev/r", 'c', 1, 2);
    // Dropping the "r" would give "/dev/". Block nodes with the matching minor 2 stand ready under
    // both spellings, so null can only come from the rule that something must follow the "r".
    add_node("/dev/", 'b', 1, 2);
    add_node("/dev", 'b', 1, 2);
    EXPECT_EQ(to_block("/dev/r"), std::nullopt);
}

TEST_F(device_name_conversion, name_length_limit) {
    // 1023 characters are converted, 1024 refused before anything is looked at.
    const std::string stem = "/dev/rdsk/";
    const std::string name_1023 = stem + std::string(fs_convert_name_limit - 1 - stem.size(), 'n');
    ASSERT_EQ(name_1023.size(), 1023u);
    add_node(name_1023, 'c', 1, 1);
    add_node("/dev/dsk/" + name_1023.substr(stem.size()), 'b', 2, 1);
    EXPECT_EQ(to_block(name_1023), some(("/dev/dsk/" + name_1023.substr(stem.size())).c_str()));

    const std::string name_1024 = name_1023 + "n";
    add_node(name_1024, 'c', 1, 2);
    add_node("/dev/dsk/" + name_1024.substr(stem.size()), 'b', 2, 2);
    // The pairs for the 1024-character names are registered, so null alone could not tell a
    // refusal from a failed lookup; the unchanged stat count shows that no node was examined.
    const int before = naming_test::stat_calls();
    EXPECT_EQ(to_block(name_1024), std::nullopt);
    const std::string block_1024 = "/dev/dsk/" + std::string(fs_convert_name_limit - 9, 'n');
    ASSERT_EQ(block_1024.size(), 1024u);
    add_node(block_1024, 'b', 2, 4);
    add_node("/dev/rdsk/" + block_1024.substr(9), 'c', 1, 4);
    EXPECT_EQ(to_char(block_1024), std::nullopt);
    EXPECT_EQ(naming_test::stat_calls(), before);
}

TEST_F(device_name_conversion, a_converted_name_must_fit_its_allocation) {
    // A relative name in a deep directory: the canonical block path has 2047
    // characters, so its character twin (one "r" more) would need 2049 bytes.
    const std::string dir = "/dev/dsk/" + std::string(1500, 'd');
    naming_test::set_cwd(dir);
    // The directory has 1509 characters, so the leaf gets 2048 - 1 - 1509 - 1 = 537. That is well
    // under the 1024 limit on the name passed in, which leaves the size of the result as the
    // deciding check.
    const std::string leaf(fs_convert_size - 1 - dir.size() - 1, 'v');
    const std::string block = dir + "/" + leaf;
    ASSERT_EQ(block.size(), fs_convert_size - 1);
    add_node(block, 'b', 2, 1);
    add_node("/dev/rdsk/" + block.substr(9), 'c', 1, 1);
    EXPECT_EQ(to_char(leaf), std::nullopt);
    // One character less and it fits.
    const std::string shorter = leaf.substr(1);
    add_node(dir + "/" + shorter, 'b', 2, 3);
    add_node("/dev/rdsk/" + (dir + "/" + shorter).substr(9), 'c', 1, 3);
    // Now the block path has 2046 characters and its twin 2047, which with the terminator fills
    // the 2048 bytes exactly.
    EXPECT_EQ(to_char(shorter), some(("/dev/rdsk/" + (dir + "/" + shorter).substr(9)).c_str()));
}

// The last colon counts, so "a:b:c" keeps "a:b" as the device. Either side may be empty: for "x:"
// the object points at the terminator of the whole name.
TEST(device_name_split, splits_at_the_last_colon_and_joins_again) {
    struct split_case {
        const char* name;
        const char* device;
        const char* object;
    } cases[] = {
        {"/dev/zr/dsk/dg/vol:ckpt1", "/dev/zr/dsk/dg/vol", "ckpt1"},
        {"a:b:c", "a:b", "c"},
        {":x", "", "x"},
        {"x:", "x", ""},
    };
    for (const split_case& c : cases) {
        // The split writes into its argument, so it works on a copy and not on the literal.
        std::string buffer = c.name;
        char* object = nullptr;
        ASSERT_EQ(fs_splt_devnm(buffer.data(), &object), 0) << c.name;
        EXPECT_STREQ(buffer.c_str(), c.device);
        EXPECT_STREQ(object, c.object);
        EXPECT_EQ(object, buffer.data() + std::strlen(c.device) + 1);
        // The join finds the place for the colon by the current length, which is where the split
        // put its terminator; the object text behind it was never moved.
        EXPECT_EQ(fs_unsplt_devnm(buffer.data()), buffer.data());
        EXPECT_STREQ(buffer.c_str(), c.name);
    }
}

// On failure the object pointer must stay as the caller set it, which the sentinel address makes
// visible.
TEST(device_name_split, a_name_without_colon_is_left_alone) {
    std::string buffer = "/dev/zr/dsk/dg/vol";
    char sentinel = 0;
    char* object = &sentinel;
    EXPECT_EQ(fs_splt_devnm(buffer.data(), &object), 22);
    EXPECT_EQ(buffer, "/dev/zr/dsk/dg/vol");
    EXPECT_EQ(object, &sentinel);
}

}  // namespace
