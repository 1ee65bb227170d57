/*
 * Sends configuration requests to the log driver through open, ioctl and close on a simulated
 * host. The helpers with typed arguments fill a request record and pass it to request(), which
 * alone talks to the host and turns the answer into an outcome.
 */
#include "tests/support/substitute_driver_fixture.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "host/log_driver.h"

namespace kest::test {

std::ostream& operator<<(std::ostream& out, const outcome& o) {
    return out << o.result << " (" << errno_name(o.err) << ")";
}

outcome substitute_driver_fixture::request(const std::string& node, unsigned long req, void* arg) {
    sim_host h(root_);
    const int fd = h.open(node.c_str(), O_RDWR, 0);
    EXPECT_GE(fd, 0) << node << ": " << std::strerror(errno);
    errno = 0;
    const int r = h.ioctl(fd, req, arg);
    // errno is saved before close can change it, and only for a negative result, so a plain
    // success compares equal to {0, 0}.
    const outcome o{r, r < 0 ? errno : 0};
    h.close(fd);
    return o;
}

outcome substitute_driver_fixture::define(const std::string& node, const std::string& dg) {
    ks_cfg_define d{};
    ks_field_put(d.cd_dev, node.c_str());
    ks_field_put(d.cd_dg, dg.c_str());
    return request(node, KS_CFG_DEFINE, &d);
}

outcome substitute_driver_fixture::attach(const std::string& node, const std::string& vol) {
    ks_cfg_attach a{};
    ks_field_put(a.ca_vol, vol.c_str());
    return request(node, KS_CFG_ATTACH, &a);
}

outcome substitute_driver_fixture::detach(const std::string& node, const std::string& vol,
                                          devno_t number) {
    ks_cfg_detach x{};
    ks_field_put(x.cx_vol, vol.c_str());
    x.cx_devno = number;
    return request(node, KS_CFG_DETACH, &x);
}

outcome substitute_driver_fixture::remove(const std::string& node) {
    return request(node, KS_CFG_REMOVE, nullptr);
}

outcome substitute_driver_fixture::cluster(const std::string& node, unsigned long req) {
    // The record lives only for this call: the caller learns the result and errno, not what was
    // filled in.
    ks_cluster_info info{};
    return request(node, req, &info);
}

}  // namespace kest::test
