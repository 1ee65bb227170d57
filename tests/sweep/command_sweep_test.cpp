// Every host call of every road of kestattach and kestdetach, failed and
// crashed in turn (see sweep_harness.h). One test per scenario, so that the
// scenarios run side by side.
#include "tests/sweep/sweep_harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kest::test::sweep;
using kest::test::command::config_line;
using kest::test::command::raw;

const std::string vol01 = raw("dg1", "vol01");

command single(road kind, std::vector<std::string> args, const std::string& device = "") {
    command c;
    c.kind = kind;
    c.args = std::move(args);
    c.volume = vol01;
    c.device = device;
    return c;
}

command walk(road kind, std::vector<std::string> args) {
    command c;
    c.kind = kind;
    c.recover = args.size() == 2;
    c.args = std::move(args);
    return c;
}

// A volume of dg1 that no record binds: its attach takes the lock, finds no
// record and writes nothing.
command unbound_attach() {
    command c;
    c.kind = road::single_attach;
    c.args = {"-g", "dg1", "spare"};
    c.volume = raw("dg1", "spare");
    return c;
}

const command attach_all = walk(road::attach_all, {"-a"});
const command recover_all = walk(road::attach_all, {"-r", "-a"});
const command detach_all = walk(road::detach_all, {"-a"});

// One log device and one clean volume of dg1, bound in the file, and attached
// (in the file and the driver) when the road detaches; and a spare volume.
void one_binding(const command_host& h, bool attached) {
    h.logdev("zrlog1");
    h.volume("dg1", "vol01");
    h.volume("dg1", "spare");
    if (attached) {
        h.define("zrlog1", "dg1");
        h.attach("zrlog1", vol01);
    }
    h.config({config_line("dg1", "/dev/kest/zrlog1", vol01, attached)});
}

// Four log devices with two bindings each; the fourth device's volumes are
// of another disk group. For the attach roads nothing is attached and the
// first binding of each device is recorded attached (as after a restart);
// for the detach road every binding is attached but the second of zrlog3,
// and a file system uses zrlog2. And a spare volume of dg1, bound nowhere.
void four_devices(const command_host& h, bool for_detach) {
    std::vector<std::string> lines;
    for (int d = 1; d <= 4; ++d) {
        const std::string dev = "zrlog" + std::to_string(d);
        const std::string dg = d == 4 ? "dg2" : "dg1";
        h.logdev(dev);
        if (for_detach) h.define(dev, dg);
        for (const char* which : {"a", "b"}) {
            const std::string name = "v" + std::to_string(d) + which;
            h.volume(dg, name);
            const bool first = which[0] == 'a';
            const bool attached = for_detach ? first || d != 3 : first;
            if (for_detach && attached) h.attach(dev, raw(dg, name));
            lines.push_back(config_line(dg, "/dev/kest/" + dev, raw(dg, name), attached));
        }
    }
    h.volume("dg1", "spare");
    if (for_detach) h.sim({"driver", "fs", "/dev/kest/zrlog2", "0", "home"});
    h.config(lines);
}

// A cluster log device and a volume of dg1; the file holds a binding of a
// local device, which the cluster road must leave as it is.
void cluster(const command_host& h, bool attached) {
    h.logdev("czrlog3");
    h.logdev("zrlog1");
    h.volume("dg1", "vol01");
    if (attached) {
        h.define("czrlog3", "dg1");
        h.attach("czrlog3", vol01);
    } else {
        // The device asks for a recovery before it is mastered.
        h.sim({"driver", "recover-needed", "/dev/kest/czrlog3"});
    }
    h.config({config_line("dg1", "/dev/kest/zrlog1", vol01, false)});
}

TEST(command_sweep, attach_by_volume) {
    scenario s;
    s.name = "attach by volume";
    s.run = single(road::single_attach, {"-g", "dg1", "vol01"});
    s.prepare = [](const command_host& h) { one_binding(h, false); };
    s.agreement = attach_all;
    s.probe = unbound_attach();
    run_sweep(s);
}

TEST(command_sweep, attach_by_device_and_volume) {
    scenario s;
    s.name = "attach by device and volume";
    s.run = single(road::single_attach, {"-g", "dg1", "zrlog1", "vol01"}, "/dev/kest/zrlog1");
    s.prepare = [](const command_host& h) { one_binding(h, false); };
    s.agreement = attach_all;
    s.probe = unbound_attach();
    run_sweep(s);
}

TEST(command_sweep, detach) {
    scenario s;
    s.name = "detach";
    s.run = single(road::single_detach, {"-g", "dg1", "vol01"});
    s.prepare = [](const command_host& h) { one_binding(h, true); };
    s.agreement = recover_all;
    s.writer = detach_all;
    s.probe = unbound_attach();
    run_sweep(s);
}

TEST(command_sweep, dirty_volume_refused) {
    scenario s;
    s.name = "dirty volume refused";
    s.run = single(road::single_attach, {"-g", "dg1", "zrlog1", "vol01"}, "/dev/kest/zrlog1");
    s.prepare = [](const command_host& h) {
        one_binding(h, false);
        h.sim({"dirty", vol01});
    };
    s.dirty = {vol01};
    s.clean_status = 255;
    s.probe = unbound_attach();
    run_sweep(s);
}

TEST(command_sweep, attach_all) {
    scenario s;
    s.name = "attach all";
    s.run = attach_all;
    s.prepare = [](const command_host& h) { four_devices(h, false); };
    s.agreement = attach_all;
    s.probe = unbound_attach();
    run_sweep(s);
}

TEST(command_sweep, attach_all_recorded) {
    scenario s;
    s.name = "attach all recorded";
    s.run = recover_all;
    s.prepare = [](const command_host& h) { four_devices(h, false); };
    s.agreement = attach_all;
    s.probe = unbound_attach();
    run_sweep(s);
}

TEST(command_sweep, detach_all) {
    scenario s;
    s.name = "detach all";
    s.run = detach_all;
    s.prepare = [](const command_host& h) { four_devices(h, true); };
    s.agreement = recover_all;
    s.probe = unbound_attach();
    run_sweep(s);
}

TEST(command_sweep, cluster_attach) {
    scenario s;
    s.name = "cluster attach";
    s.run = single(road::single_attach, {"czrlog3", vol01}, "/dev/kest/czrlog3");
    s.prepare = [](const command_host& h) { cluster(h, false); };
    run_sweep(s);
}

TEST(command_sweep, cluster_detach) {
    scenario s;
    s.name = "cluster detach";
    s.run = single(road::single_detach, {"czrlog3", vol01}, "/dev/kest/czrlog3");
    s.prepare = [](const command_host& h) { cluster(h, true); };
    run_sweep(s);
}

}  // namespace
