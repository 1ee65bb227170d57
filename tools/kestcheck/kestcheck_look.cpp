#include "tools/kestcheck/kestcheck_look.h"

#include "host/log_driver.h"
#include "logadmin/config_file.h"
#include "logadmin/config_lock.h"
#include "tools/kestcheck/kestcheck_names.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestcheck {
namespace {

void read_records(check_state* state) {
    const files_look& files = state->files;
    const char* path = nullptr;
    if (files.config.what == presence::file) {
        state->read_from = source::config;
        path = ks_config_path;
    } else if (files.config.what == presence::absent && files.backup.what == presence::file) {
        state->read_from = source::backup;
        path = ks_config_bak_path;
    } else {
        return;
    }
    if (scan_config_file(path, &state->scan) != 0) {
        // What came before a failed read is no list the commands would act
        // on; nothing is checked against part of a file.
        state->read_err = errno;
        state->scan = config_scan{};
    }
    state->views.resize(state->scan.records.size());
}

// The admin device is opened even with no record to ask about: a check that
// cannot reach the driver has checked nothing, whatever the file holds.
void ask_driver(check_state* state) {
    state->driver_asked = true;
    admin_device admin;
    if (!admin.valid()) {
        state->admin_err = admin.open_error();
        return;
    }
    for (std::size_t i = 0; i < state->views.size(); ++i) {
        state->views[i].driver = admin.where(state->scan.records[i].log);
    }
    if (admin.close() != 0) state->admin_close_err = errno;
}

// Whether the records are known: a configuration file that could not be
// looked at or read leaves the driver's volumes with nothing to be compared to.
bool records_known(const check_state& state) {
    return state.read_err == 0 && state.files.config.what != presence::unknown &&
           state.files.backup.what != presence::unknown;
}

// The directory of the log device nodes, without its closing slash.
std::string log_device_dir() {
    std::string dir = ks_log_device_dir;
    dir.pop_back();
    return dir;
}

void look_at_nodes(check_state* state) {
    node_names names;
    std::unordered_map<std::string, std::size_t> device_of;
    for (std::size_t i = 0; i < state->views.size(); ++i) {
        const config_record& rec = state->scan.records[i];
        record_view& view = state->views[i];
        view.kept = is_local_device(rec.dev);
        if (!view.kept) continue;
        view.volume_node = names.at(rec.log);
        const auto known = device_of.find(rec.dev);
        if (known != device_of.end()) {
            view.device = known->second;
            continue;
        }
        device_view device;
        device.path = rec.dev;
        device.node = names.at(rec.dev);
        view.device = state->devices.size();
        device_of.emplace(rec.dev, view.device);
        state->devices.push_back(std::move(device));
    }
    // A device that no record names may hold volumes too (a record removed
    // by hand while they were attached). Cluster devices are left out: their
    // volumes are attached without records.
    if (records_known(*state)) {
        int err = 0;
        const auto* listed = names.names_in(log_device_dir(), &err);
        if (listed == nullptr) {
            state->devices_unlisted_err = err;
        } else {
            std::vector<std::string> found;
            for (const std::string& name : *listed) {
                const std::string path = ks_log_device_dir + name;
                if (local_log_node_name(name) && device_of.count(path) == 0) found.push_back(path);
            }
            std::sort(found.begin(), found.end());
            for (std::string& path : found) {
                device_view device;
                device.path = std::move(path);
                device.recorded = false;
                device.node.what = presence::other;
                state->devices.push_back(std::move(device));
            }
        }
    }
    for (device_view& device : state->devices) {
        if (device.node.what == presence::absent || device.node.what == presence::unknown) continue;
        device.asked = true;
        device.answer = ask_device(device.path);
    }
}

}  // namespace

bool local_log_node_name(const std::string& name) {
    constexpr std::string_view prefix = "zrlog";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
    int number = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        number = number * 10 + (name[i] - '0');
        if (number > 31) return false;
    }
    return number >= 1;
}

bool is_local_device(const std::string& dev) {
    return dev.compare(0, std::strlen(ks_local_log_prefix), ks_local_log_prefix) == 0;
}

void gather(check_state* state) {
    *state = check_state{};
    look_at_files(&state->files);
    if (held_by_command(state->files.lock)) {
        state->in_progress = true;
        state->holder = state->files.lock;
        return;
    }
    read_records(state);
    ask_driver(state);
    look_at_nodes(state);
    state->lock_after = look_at_lock();
    if (held_by_command(state->lock_after)) {
        state->in_progress = true;
        state->holder = state->lock_after;
    }
}

void gather_between_runs(check_state* state, const std::function<void()>& pause) {
    for (int round = 1;; ++round) {
        gather(state);
        if (!state->in_progress || round == ks_lock_rounds) return;
        pause();
    }
}

}  // namespace kestcheck
