// The naming routines on the simulated host, in-process: device nodes of the
// node table with chosen minor numbers, and the directory the process runs in.
#include "runtime/device_name_conversion.h"
#include "runtime/path_canon.h"

#include "host/sim/node_table.h"
#include "tests/support/sim_host_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace {

// Frees with std::free, so a name passed to taken must come from the malloc family.
struct free_deleter {
    void operator()(char* p) const { std::free(p); }
};

// Takes ownership of a routine's result: the text is copied out, then the original is freed on
// return. Null becomes nullopt, so a test can tell "no name" from an empty one.
std::optional<std::string> taken(char* result) {
    if (result == nullptr) return std::nullopt;
    std::unique_ptr<char, free_deleter> owned(result);
    return std::string(result);
}

class naming_on_sim_host : public kest::test::sim_host_fixture {
protected:
    void SetUp() override {
        sim_host_fixture::SetUp();
        install_sim_host();
    }

    // The parent directories are made first, in the real tree behind root_. A failed ASSERT here
    // leaves only this helper; the test is marked failed but runs on.
    void node(const std::string& path, char type, kest::devno_t major, kest::devno_t minor) {
        std::filesystem::create_directories(root_.real(std::filesystem::path(path).parent_path().string()));
        kest::sim::node_record record;
        record.path = path;
        record.type = type;
        record.major = major;
        record.minor = minor;
        std::string error;
        ASSERT_TRUE(kest::sim::add_node(root_, record, &error)) << error;
    }
};

// The majors differ within each pair (270 and 271), so only the minor can join them. The pair at
// 0x3ffff covers a minor number wider than 16 bits.
TEST_F(naming_on_sim_host, converters_pair_nodes_by_minor_number) {
    node("/dev/zr/rdsk/dg1/vol1", 'c', 270, 7);
    node("/dev/zr/dsk/dg1/vol1", 'b', 271, 7);
    node("/dev/zr/rdsk/dg1/vol2", 'c', 270, 8);
    node("/dev/zr/dsk/dg1/vol2", 'b', 271, 9);
    node("/devices/x/rsd0", 'c', 40, 0x3ffff);
    node("/devices/x/sd0", 'b', 41, 0x3ffff);

    EXPECT_EQ(taken(fs_convto_bspec("/dev/zr/rdsk/dg1/vol1")), "/dev/zr/dsk/dg1/vol1");
    EXPECT_EQ(taken(fs_convto_cspec("/dev/zr/dsk/dg1/vol1")), "/dev/zr/rdsk/dg1/vol1");
    // The vol2 names correspond, but minor 8 has no partner in 9, so both directions give null.
    EXPECT_EQ(taken(fs_convto_bspec("/dev/zr/rdsk/dg1/vol2")), std::nullopt);
    EXPECT_EQ(taken(fs_convto_cspec("/dev/zr/dsk/dg1/vol2")), std::nullopt);
    EXPECT_EQ(taken(fs_convto_bspec("/devices/x/rsd0")), "/devices/x/sd0");
    // The admin node has no block twin.
    EXPECT_EQ(taken(fs_convto_bspec("/dev/kest/admin")), std::nullopt);
}

TEST_F(naming_on_sim_host, relative_names_start_from_the_simulated_directory) {
    node("/dev/zr/rdsk/dg1/vol1", 'c', 270, 7);
    node("/dev/zr/dsk/dg1/vol1", 'b', 271, 7);
    // This moves the real process into the directory behind the simulated one; the expected
    // answers are still simulated paths.
    std::filesystem::current_path(root_.real("/dev/zr/rdsk/dg1"));
    EXPECT_EQ(taken(fs_convto_bspec("vol1")), "/dev/zr/dsk/dg1/vol1");
    char* canonical = nullptr;
    fs_pathcanon("../dg1/./vol1", &canonical);
    EXPECT_EQ(taken(canonical), "/dev/zr/rdsk/dg1/vol1");
}

}  // namespace
