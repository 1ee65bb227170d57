// How each state is decided from the three sources: the file (the records as
// the commands' reader takes them, and the lines it refuses), the driver
// (GET_DEVICE on the admin device for each record's volume, KS_CFG_QUERY on
// each local log device that a record names) and the directories (the names
// beside the configuration file, the nodes the records name, the processes
// the lock files name). A "kept" record is one whose log device is local, the
// only kind that cleaning leaves in the commands' list; the others are only
// noted, since no command acts on them.
//
//   state                                  file                    driver                     directories
//   recorded attached, held nowhere        kept record, yes        GET_DEVICE: none           -
//   held, recorded not attached            kept record, no         GET_DEVICE: its device     -
//   held on another device than recorded   kept record             GET_DEVICE: another device -
//   held with no record                    no kept record names V  QUERY of a local device    local log device
//                                                                  lists V                    nodes listed
//   two records for one volume             two kept records, one   -                          -
//                                          volume path
//   a refused line (2660, 2661)            the reader refuses it   -                          -
//   a missing volume or log device node    kept record             -                          no such name
//   a backup beside the file               -                       -                          config and config.bak
//   the file missing beside its backup     (the backup is read)    -                          config.bak alone
//   a lock shorter than its record         -                       -                          fewer than 24 bytes
//   a lock of a foreign running process    -                       -                          null signal reaches it,
//                                                                                             its name is no command
//   notes: a lock whose process ended or that a running command holds, config.new,
//   private lock files, records that cleaning drops, repeated bindings, split lines.
//
// Unknowns: a question that fails is reported as a finding that makes the
// check incomplete, and its answer is never guessed. A volume whose GET_DEVICE
// failed (or every volume, when the admin device does not open) is compared
// with nothing; a device whose query failed lists nothing, so no volume there
// is called unrecorded; a node whose directory cannot be read is neither
// missing nor there; a lock or private file whose process cannot be asked is
// neither stale nor held; a file that cannot be read in full gives no records
// at all. Only the answers "no such name" (ENOENT), "no such process" (ESRCH)
// and "device not defined" (EEXIST) count as answers.
#include "tools/kestcheck/kestcheck_findings.h"

#include "logadmin/config_file.h"
#include "logadmin/config_lock.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

namespace kestcheck {
namespace {

// How many of the other records marked not attached a mend names.
constexpr std::size_t named_others = 10;

// Errors that say the name of a process cannot be known here, rather than
// that the question failed.
bool name_unknowable(int err) { return err == ENOSYS || err == EACCES || err == EPERM; }

template <class T>
constexpr bool blocks_commands() {
    if constexpr (requires { T::blocks; }) {
        return T::blocks;
    } else {
        return false;
    }
}

class collector {
public:
    // line orders the items of the lines' collector; the driver's own
    // unknown (line 0) comes first there.
    template <class T>
    void add(T record, int line = 0) {
        if (blocks_commands<T>()) blocked_ = true;
        items_.push_back({line, item(std::move(record))});
    }
    bool blocked() const { return blocked_; }
    std::vector<item> take_in_line_order() {
        std::stable_sort(items_.begin(), items_.end(),
                         [](const placed& a, const placed& b) { return a.line < b.line; });
        return take();
    }
    std::vector<item> take() {
        std::vector<item> out;
        out.reserve(items_.size());
        for (placed& p : items_) out.push_back(std::move(p.what));
        items_.clear();
        return out;
    }

private:
    struct placed {
        int line;
        item what;
    };
    std::vector<placed> items_;
    bool blocked_ = false;
};

void holder_items(collector& out, const std::string& path, std::int32_t pid, holder by, int err) {
    if (by != holder::unknown) return;
    out.add(found::holder_unknown{.path = path, .pid = pid, .err = err});
}

void lock_items(const lock_look& lock, collector& out) {
    switch (lock.state) {
        case lock_look::kind::absent:
            return;
        case lock_look::kind::unknown:
            out.add(found::lock_unknown{.err = lock.err});
            return;
        case lock_look::kind::short_record:
            out.add(found::lock_short{.bytes = lock.bytes});
            return;
        case lock_look::kind::record:
            break;
    }
    if (lock.by == holder::none) {
        out.add(found::lock_no_process{.command = lock.cmd, .pid = lock.pid});
    } else if (lock.by == holder::ended) {
        out.add(found::lock_ended{.command = lock.cmd, .pid = lock.pid});
    } else if (lock.by == holder::unknown) {
        holder_items(out, ks_lock_path, lock.pid, lock.by, lock.holder_err);
    } else if (lock.name_known) {
        // A running command's lock never gets here: decide draws nothing
        // from a state that run passes through.
        out.add(found::lock_foreign{.process = lock.name, .pid = lock.pid});
    } else if (name_unknowable(lock.name_err)) {
        out.add(found::lock_name_unknown{.pid = lock.pid, .err = lock.name_err});
    } else {
        out.add(found::lock_name_failed{.pid = lock.pid, .err = lock.name_err});
    }
}

void file_items(const check_state& s, collector& out) {
    const files_look& f = s.files;
    switch (f.config.what) {
        case presence::unknown:
            out.add(found::config_unknown{.err = f.config.err});
            break;
        case presence::other:
            out.add(found::config_other{});
            break;
        case presence::absent:
            if (f.backup.what == presence::file) out.add(found::config_missing_backup{});
            break;
        case presence::file:
            break;
    }
    if (f.backup.what == presence::unknown) {
        out.add(found::name_unknown{.path = ks_config_bak_path, .err = f.backup.err});
    } else if (f.backup.what != presence::absent &&
               (f.config.what == presence::file || f.config.what == presence::other)) {
        out.add(found::backup_left{});
    }
    if (f.fresh.what == presence::unknown) {
        out.add(found::name_unknown{.path = ks_config_new_path, .err = f.fresh.err});
    } else if (f.fresh.what != presence::absent) {
        out.add(found::fresh_left{});
    }
    if (s.read_err != 0) {
        out.add(found::config_unreadable{
            .path = f.config.what == presence::file ? ks_config_path : ks_config_bak_path,
            .err = s.read_err});
    }

    lock_items(f.lock, out);

    // The second look at the lock only tells whether a run began meanwhile;
    // a question of it that failed leaves that unknown.
    const lock_look& after = s.lock_after;
    if (after.state == lock_look::kind::unknown) {
        out.add(found::lock_unknown{.err = after.err});
    } else if (after.state == lock_look::kind::record) {
        if (after.by == holder::unknown) {
            holder_items(out, ks_lock_path, after.pid, after.by, after.holder_err);
        } else if (after.by == holder::running && !after.name_known && !name_unknowable(after.name_err)) {
            out.add(found::lock_name_failed{.pid = after.pid, .err = after.name_err});
        }
    }

    if (f.dir_missing_err != 0) out.add(found::config_dir_missing{.err = f.dir_missing_err});
    if (!f.listed) out.add(found::directory_unknown{.err = f.list_err});
    for (const private_lock& p : f.privates) {
        if (p.by == holder::ended) {
            out.add(found::private_ended{.path = p.path});
        } else if (p.by == holder::running) {
            out.add(found::private_running{.path = p.path, .pid = p.pid});
        } else {
            holder_items(out, p.path, p.pid, p.by, p.err);
        }
    }
}

// The file the records and lines were read from.
std::string read_path(const check_state& s) {
    return s.read_from == source::backup ? ks_config_bak_path : ks_config_path;
}

void line_items(const check_state& s, collector& out) {
    const std::string file = read_path(s);
    for (const refused_line& r : s.scan.refused) {
        if (r.column > 1) {
            out.add(found::refused_piece{.line = r.line,
                                         .file = file,
                                         .column = r.column,
                                         .message = r.why == refusal::state ? 2661 : 2660},
                    r.line);
            continue;
        }
        switch (r.why) {
            case refusal::fields:
                out.add(found::refused_fields{.line = r.line, .file = file}, r.line);
                break;
            case refusal::long_field:
                out.add(found::refused_long_field{.line = r.line, .file = file}, r.line);
                break;
            case refusal::nul_first:
                out.add(found::refused_nul{.line = r.line, .file = file}, r.line);
                break;
            case refusal::state:
                out.add(found::refused_state{.line = r.line, .file = file, .state = r.state}, r.line);
                break;
        }
    }
    for (const split_line& sp : s.scan.splits) {
        out.add(found::split_line{.line = sp.line, .column = sp.column}, sp.line);
    }
    for (const repeated_binding& r : s.scan.repeats) {
        out.add(found::repeated_binding{.line = r.line, .first_line = r.first_line}, r.line);
    }
}

void record_items(const check_state& s, collector& out) {
    const auto& records = s.scan.records;
    if (s.driver_asked && s.admin_err != 0) out.add(found::driver_unknown{.err = s.admin_err});
    if (s.admin_close_err != 0) out.add(found::driver_unknown{.err = s.admin_close_err});

    // The lines of the kept records marked not attached: what kestattach -a
    // attaches besides the volume a mend is for.
    std::vector<int> not_attached;
    std::unordered_map<std::string_view, int> first_of_volume;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!s.views[i].kept) continue;
        if (!records[i].attached) not_attached.push_back(records[i].state_line);
    }

    for (std::size_t i = 0; i < records.size(); ++i) {
        const config_record& rec = records[i];
        const record_view& view = s.views[i];
        const bool asked = s.driver_asked && s.admin_err == 0;
        if (asked && view.driver.is == binding::unknown) {
            out.add(found::answer_unknown{.line = rec.line, .volume = rec.log, .err = view.driver.err},
                    rec.line);
        }
        if (!view.kept) {
            // Shown with the driver's answer, but compared with nothing: no
            // command acts on it.
            out.add(found::dropped_record{.line = rec.line, .device = rec.dev}, rec.line);
            continue;
        }
        const auto [first, fresh] = first_of_volume.emplace(rec.log, rec.line);
        if (!fresh) {
            out.add(found::two_records{.line = rec.line, .first_line = first->second, .volume = rec.log},
                    rec.line);
        }
        if (view.volume_node.what == presence::absent) {
            out.add(found::volume_missing{.line = rec.line, .volume = rec.log}, rec.line);
        } else if (view.volume_node.what == presence::unknown) {
            out.add(found::volume_unknown{.line = rec.line, .volume = rec.log, .err = view.volume_node.err},
                    rec.line);
        }
        if (s.devices[view.device].node.what == presence::absent) {
            out.add(found::device_missing{.line = rec.line, .device = rec.dev}, rec.line);
        }

        const volume_answer& answer = view.driver;
        if (!asked || answer.is == binding::unknown) continue;
        if (answer.is == binding::none) {
            if (!rec.attached) continue;
            out.add(found::held_nowhere{.line = rec.state_line, .volume = rec.log, .device = rec.dev},
                    rec.state_line);
        } else if (answer.device != rec.dev) {
            out.add(found::held_elsewhere{.line = rec.line,
                                          .volume = rec.log,
                                          .held_on = answer.device,
                                          .recorded_on = rec.dev},
                    rec.line);
        } else if (!rec.attached) {
            found::held_not_recorded f;
            f.line = rec.state_line;
            f.volume = rec.log;
            f.device = rec.dev;
            for (const int line : not_attached) {
                if (line == rec.state_line) continue;
                if (f.others_named.size() < named_others) f.others_named.push_back(line);
                ++f.others;
            }
            out.add(std::move(f), rec.state_line);
        }
    }
}

void device_items(const check_state& s, collector& out) {
    if (s.devices_unlisted_err != 0) out.add(found::devices_unlisted{.err = s.devices_unlisted_err});
    std::unordered_set<std::string_view> recorded;
    for (std::size_t i = 0; i < s.scan.records.size(); ++i) {
        if (s.views[i].kept) recorded.insert(s.scan.records[i].log);
    }
    for (const device_view& d : s.devices) {
        if (d.node.what == presence::unknown) {
            out.add(found::device_node_unknown{.device = d.path, .err = d.node.err});
            continue;
        }
        if (!d.asked) continue;
        if (d.answer.state == device_answer::kind::unknown) {
            out.add(found::device_unknown{.device = d.path, .err = d.answer.err});
            continue;
        }
        for (const std::string& volume : d.answer.volumes) {
            if (recorded.count(volume) != 0) continue;
            out.add(found::unrecorded_volume{
                .device = d.path, .volume = volume, .disk_group = disk_group_of(volume)});
        }
    }
}

}  // namespace

std::string disk_group_of(const std::string& volume) {
    constexpr std::string_view volume_dir = "/dev/zr/rdsk/";
    if (volume.compare(0, volume_dir.size(), volume_dir) == 0) {
        const std::size_t slash = volume.find('/', volume_dir.size());
        if (slash != std::string::npos && slash > volume_dir.size() &&
            volume.find('/', slash + 1) == std::string::npos && slash + 1 < volume.size()) {
            return volume.substr(volume_dir.size(), slash - volume_dir.size());
        }
    }
    return "None";
}

role role_of(const item& i) {
    return std::visit([](const auto& r) { return std::decay_t<decltype(r)>::as; }, i);
}

const char* kind_of(const item& i) {
    return std::visit([](const auto& r) { return std::decay_t<decltype(r)>::word; }, i);
}

bool is_finding(const item& i) { return role_of(i) != role::note; }

bool verdict::incomplete() const {
    return std::any_of(items.begin(), items.end(),
                       [](const item& i) { return role_of(i) == role::unknown; });
}

int verdict::status() const {
    if (incomplete()) return status_incomplete;
    return std::any_of(items.begin(), items.end(), is_finding) ? status_findings : status_agree;
}

verdict decide(const check_state& state) {
    if (state.in_progress || held_by_command(state.files.lock)) {
        const lock_look& lock = state.in_progress ? state.holder : state.files.lock;
        verdict v;
        v.items.push_back(found::run_in_progress{.process = lock.name, .pid = lock.pid});
        return v;
    }
    collector files;
    file_items(state, files);
    collector lines;
    line_items(state, lines);
    record_items(state, lines);
    collector devices;
    device_items(state, devices);

    verdict v;
    v.items = files.take();
    for (item& i : lines.take_in_line_order()) v.items.push_back(std::move(i));
    for (item& i : devices.take()) v.items.push_back(std::move(i));
    if (files.blocked() || lines.blocked()) v.items.push_back(found::blocked{});
    return v;
}

}  // namespace kestcheck
