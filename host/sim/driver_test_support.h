// Test support for the substitute log driver: a fresh host with log device and
// log volume nodes, requests sent through a sim_host as the system sends them,
// and the driver's journal lines.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/sim/driver_presets.h"
#include "host/sim/driver_state.h"
#include "host/sim/journal.h"
#include "host/sim/node_table.h"
#include "host/sim/sim_host.h"
#include "host/sim/sim_test_fixture.h"
#include "host/big_endian.h"
#include "host/log_driver.h"

namespace kest::sim {

// A request's result and the errno it left (0 after a success).
struct outcome {
    int result;
    int err;
    bool operator==(const outcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const outcome& o) {
    return out << o.result << " (" << errno_name(o.err) << ")";
}

class driver_test : public fresh_root_test {
protected:
    void SetUp() override {
        fresh_root_test::SetUp();
        ASSERT_EQ(::mkdir(real("/dev/zr/rdsk/dg1").c_str(), 0755), 0);
    }

    void logdev(const std::string& name) {
        std::string error;
        ASSERT_TRUE(make_log_device(root_, name, &error)) << error;
    }

    // A raw volume node /dev/zr/rdsk/dg1/NAME whose image holds a first super
    // block copy with the given magic, version and own index.
    std::string volume(const std::string& name, std::uint32_t magic = KS_SB_MAGIC,
                       std::uint32_t version = KS_SB_VERSION, std::uint32_t volidx = 0) {
        const std::string image = "dg1." + name;
        std::string error;
        EXPECT_TRUE(create_image(root_, image, 32 * 512, &error)) << error;
        unsigned char sb[24] = {};
        store_be32(sb + ks_sb_off::magic, magic);
        store_be32(sb + ks_sb_off::version, version);
        store_be32(sb + ks_sb_off::volidx, volidx);
        std::FILE* f = std::fopen(image_path(root_, image).c_str(), "r+b");
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            std::fseek(f, 8192, SEEK_SET);
            std::fwrite(sb, 1, sizeof sb, f);
            std::fclose(f);
        }
        node_record n;
        n.path = "/dev/zr/rdsk/dg1/" + name;
        n.major = 241;
        n.minor = ++minor_;
        n.role = std::string(role_volume);
        n.set(key_image, image);
        EXPECT_TRUE(add_node(root_, n, &error)) << error;
        return n.path;
    }

    devno_t devno(const std::string& path) {
        node_record n;
        EXPECT_TRUE(find_node(root_, path, &n)) << path;
        return n.rdev();
    }

    // One request on a node through the host, as the system sends it.
    outcome request(const std::string& node, unsigned long req, void* arg) {
        sim_host h(root_);
        const int fd = h.open(node.c_str(), O_RDWR, 0);
        EXPECT_GE(fd, 0) << node << ": " << std::strerror(errno);
        errno = 0;
        const int r = h.ioctl(fd, req, arg);
        const outcome o{r, r < 0 ? errno : 0};
        h.close(fd);
        return o;
    }

    outcome define(const std::string& node, const std::string& dg = "") {
        ks_cfg_define d{};
        ks_field_put(d.cd_dev, node.c_str());
        ks_field_put(d.cd_dg, dg.c_str());
        return request(node, KS_CFG_DEFINE, &d);
    }
    outcome attach(const std::string& node, const std::string& vol) {
        ks_cfg_attach a{};
        ks_field_put(a.ca_vol, vol.c_str());
        return request(node, KS_CFG_ATTACH, &a);
    }
    outcome detach(const std::string& node, const std::string& vol, devno_t number) {
        ks_cfg_detach x{};
        ks_field_put(x.cx_vol, vol.c_str());
        x.cx_devno = number;
        return request(node, KS_CFG_DETACH, &x);
    }
    outcome remove(const std::string& node) { return request(node, KS_CFG_REMOVE, nullptr); }
    outcome cluster(const std::string& node, unsigned long req) {
        ks_cluster_info info{};  // KS_CLUSTER_QUERY fills the whole record
        return request(node, req, &info);
    }

    driver_state state() {
        driver_state st;
        std::string error;
        EXPECT_TRUE(load_driver_state(root_, &st, &error)) << error;
        return st;
    }

    std::vector<std::string> journal() {
        std::vector<std::string> lines;
        std::string error;
        EXPECT_TRUE(journal_lines(root_, &lines, &error)) << error;
        return lines;
    }

private:
    devno_t minor_ = 0;
};

}  // namespace kest::sim
