// kestcheck's decision tests: a check_state made by hand, as if gathered from
// a host where the configuration file exists and holds the records added.
#pragma once

#include "tools/kestcheck/kestcheck_look.h"

#include <string>
#include <vector>

namespace kest::test::check {

inline kestcheck::volume_answer held(const std::string& device) {
    kestcheck::volume_answer a;
    a.is = kestcheck::binding::held;
    a.device = device;
    return a;
}
inline kestcheck::volume_answer held_nowhere() {
    kestcheck::volume_answer a;
    a.is = kestcheck::binding::none;
    return a;
}
inline kestcheck::volume_answer unknown_answer(int err) {
    kestcheck::volume_answer a;
    a.err = err;
    return a;
}

class state_builder {
public:
    state_builder() {
        s_.files.config.what = kestcheck::presence::file;
        s_.read_from = kestcheck::source::config;
    }

    // A record on line (its state on the same line), its volume's node there,
    // and the driver's answer for it; its device is added (node there, not
    // asked) when it is local and new.
    state_builder& record(int line, const std::string& dev, const std::string& log, bool attached,
                          const kestcheck::volume_answer& answer) {
        kestcheck::config_record r;
        r.line = line;
        r.state_line = line;
        r.dg = "dg1";
        r.dev = dev;
        r.log = log;
        r.state = attached ? "yes" : "no";
        r.attached = attached;
        s_.scan.records.push_back(r);
        kestcheck::record_view v;
        v.kept = kestcheck::is_local_device(dev);
        v.driver = answer;
        v.volume_node.what = kestcheck::presence::other;
        if (v.kept) v.device = device_index(dev);
        s_.views.push_back(v);
        s_.driver_asked = true;
        return *this;
    }
    // The last record's volume node.
    state_builder& volume_node(kestcheck::presence what, int err = 0) {
        s_.views.back().volume_node = {what, err};
        return *this;
    }
    // What a device answered (it is added when new).
    state_builder& device(const std::string& dev, const kestcheck::device_answer& answer) {
        kestcheck::device_view& d = s_.devices[device_index(dev)];
        d.asked = true;
        d.answer = answer;
        return *this;
    }
    state_builder& device_node(const std::string& dev, kestcheck::presence what, int err = 0) {
        kestcheck::device_view& d = s_.devices[device_index(dev)];
        d.node = {what, err};
        d.asked = false;
        return *this;
    }
    kestcheck::check_state& state() { return s_; }

private:
    std::size_t device_index(const std::string& dev) {
        for (std::size_t i = 0; i < s_.devices.size(); ++i) {
            if (s_.devices[i].path == dev) return i;
        }
        kestcheck::device_view d;
        d.path = dev;
        d.node.what = kestcheck::presence::other;
        s_.devices.push_back(d);
        return s_.devices.size() - 1;
    }

    kestcheck::check_state s_;
};

inline kestcheck::device_answer holding(const std::vector<std::string>& volumes) {
    kestcheck::device_answer a;
    a.state = kestcheck::device_answer::kind::defined;
    a.volumes = volumes;
    return a;
}

}  // namespace kest::test::check
