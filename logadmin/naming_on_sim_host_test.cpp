// The naming routines on the simulated host, in-process: device nodes of the
// node table with chosen minor numbers, and the directory the process runs in.
#include "runtime/device_name_conversion.h"
#include "runtime/path_canon.h"

#include "host/sim/init_root.h"
#include "host/sim/node_table.h"
#include "host/sim/sim_host.h"
#include "host/sim/sim_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace {

struct free_deleter {
    void operator()(char* p) const { std::free(p); }
};

std::optional<std::string> taken(char* result) {
    if (result == nullptr) return std::nullopt;
    std::unique_ptr<char, free_deleter> owned(result);
    return std::string(result);
}

class naming_on_sim_host : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kest-naming-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        temp_ = pattern;
        std::string error;
        ASSERT_TRUE(kest::sim::init_root(temp_ + "/host", KEST_SIM_BIN_DIR, &error)) << error;
        ASSERT_TRUE(kest::sim::sim_root::open(temp_ + "/host", &root_, &error)) << error;
        saved_cwd_ = std::filesystem::current_path();
        host_ = std::make_unique<kest::sim::scoped_host>(root_);
    }

    void TearDown() override {
        host_.reset();
        std::filesystem::current_path(saved_cwd_);
        std::error_code ec;
        std::filesystem::remove_all(temp_, ec);
    }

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

    std::string temp_;
    kest::sim::sim_root root_;
    std::filesystem::path saved_cwd_;
    std::unique_ptr<kest::sim::scoped_host> host_;
};

TEST_F(naming_on_sim_host, converters_pair_nodes_by_minor_number) {
    node("/dev/zr/rdsk/dg1/vol1", 'c', 270, 7);
    node("/dev/zr/dsk/dg1/vol1", 'b', 271, 7);
    node("/dev/zr/rdsk/dg1/vol2", 'c', 270, 8);
    node("/dev/zr/dsk/dg1/vol2", 'b', 271, 9);
    node("/devices/x/rsd0", 'c', 40, 0x3ffff);
    node("/devices/x/sd0", 'b', 41, 0x3ffff);

    EXPECT_EQ(taken(fs_convto_bspec("/dev/zr/rdsk/dg1/vol1")), "/dev/zr/dsk/dg1/vol1");
    EXPECT_EQ(taken(fs_convto_cspec("/dev/zr/dsk/dg1/vol1")), "/dev/zr/rdsk/dg1/vol1");
    EXPECT_EQ(taken(fs_convto_bspec("/dev/zr/rdsk/dg1/vol2")), std::nullopt);
    EXPECT_EQ(taken(fs_convto_cspec("/dev/zr/dsk/dg1/vol2")), std::nullopt);
    EXPECT_EQ(taken(fs_convto_bspec("/devices/x/rsd0")), "/devices/x/sd0");
    // The admin node has no block twin.
    EXPECT_EQ(taken(fs_convto_bspec("/dev/kest/admin")), std::nullopt);
}

TEST_F(naming_on_sim_host, relative_names_start_from_the_simulated_directory) {
    node("/dev/zr/rdsk/dg1/vol1", 'c', 270, 7);
    node("/dev/zr/dsk/dg1/vol1", 'b', 271, 7);
    std::filesystem::current_path(root_.real("/dev/zr/rdsk/dg1"));
    EXPECT_EQ(taken(fs_convto_bspec("vol1")), "/dev/zr/dsk/dg1/vol1");
    char* canonical = nullptr;
    fs_pathcanon("../dg1/./vol1", &canonical);
    EXPECT_EQ(taken(canonical), "/dev/zr/rdsk/dg1/vol1");
}

}  // namespace
