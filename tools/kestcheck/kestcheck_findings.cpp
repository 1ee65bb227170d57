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
#include <unordered_map>
#include <unordered_set>

namespace kestcheck {
namespace {

// How many of the other records marked not attached a mend names.
constexpr std::size_t named_others = 10;

bool is_command_of_this_system(const std::string& name) {
    return name == "kestattach" || name == "kestdetach";
}

// Errors that say the name of a process cannot be known here, rather than
// that the question failed.
bool name_unknowable(int err) { return err == ENOSYS || err == EACCES || err == EPERM; }

class collector {
public:
    item& finding(item_code code) { return add(item_kind::finding, code, false); }
    item& note(item_code code) { return add(item_kind::note, code, false); }
    item& unknown(item_code code, int err) {
        item& i = add(item_kind::finding, code, true);
        i.err = err;
        return i;
    }
    // Findings that keep the commands from running, or from rewriting the
    // file, until they are mended.
    item& blocking(item_code code) {
        blocked_ = true;
        return finding(code);
    }
    bool blocked() const { return blocked_; }
    std::vector<item> take() { return std::move(items_); }

private:
    item& add(item_kind kind, item_code code, bool incomplete) {
        item i;
        i.kind = kind;
        i.code = code;
        i.incomplete = incomplete;
        items_.push_back(std::move(i));
        return items_.back();
    }
    std::vector<item> items_;
    bool blocked_ = false;
};

void holder_items(collector& out, const std::string& path, std::int32_t pid, holder by, int err) {
    if (by != holder::unknown) return;
    item& i = out.unknown(item_code::holder_unknown, err);
    i.path = path;
    i.number = pid;
}

void file_items(const check_state& s, collector& out) {
    const files_look& f = s.files;
    switch (f.config.what) {
        case presence::unknown:
            out.unknown(item_code::config_unknown, f.config.err);
            break;
        case presence::other:
            out.blocking(item_code::config_other);
            break;
        case presence::absent:
            if (f.backup.what == presence::file) out.blocking(item_code::config_missing_backup);
            break;
        case presence::file:
            break;
    }
    if (f.backup.what == presence::unknown) {
        out.unknown(item_code::name_unknown, f.backup.err).path = ks_config_bak_path;
    } else if (f.backup.what != presence::absent &&
               (f.config.what == presence::file || f.config.what == presence::other)) {
        out.blocking(item_code::backup_left);
    }
    if (f.fresh.what == presence::unknown) {
        out.unknown(item_code::name_unknown, f.fresh.err).path = ks_config_new_path;
    } else if (f.fresh.what != presence::absent) {
        out.note(item_code::fresh_left);
    }
    if (s.read_err != 0) {
        out.unknown(item_code::config_unreadable, s.read_err).path =
            f.config.what == presence::file ? ks_config_path : ks_config_bak_path;
    }

    const lock_look& lock = f.lock;
    switch (lock.state) {
        case lock_look::kind::absent:
            break;
        case lock_look::kind::unknown:
            out.unknown(item_code::lock_unknown, lock.err);
            break;
        case lock_look::kind::short_record:
            out.blocking(item_code::lock_short).number = lock.bytes;
            break;
        case lock_look::kind::record: {
            item* i = nullptr;
            if (lock.by == holder::none) {
                i = &out.note(item_code::lock_no_process);
                i->path = lock.cmd;
            } else if (lock.by == holder::ended) {
                i = &out.note(item_code::lock_ended);
                i->path = lock.cmd;
            } else if (lock.by == holder::unknown) {
                holder_items(out, ks_lock_path, lock.pid, lock.by, lock.holder_err);
            } else if (lock.name_known) {
                i = is_command_of_this_system(lock.name) ? &out.note(item_code::lock_command)
                                                         : &out.blocking(item_code::lock_foreign);
                i->path = lock.name;
            } else if (name_unknowable(lock.name_err)) {
                i = &out.note(item_code::lock_name_unknown);
                i->err = lock.name_err;
            } else {
                i = &out.unknown(item_code::lock_name_failed, lock.name_err);
            }
            if (i != nullptr) i->number = lock.pid;
            break;
        }
    }

    if (!f.listed) out.unknown(item_code::directory_unknown, f.list_err);
    for (const private_lock& p : f.privates) {
        if (p.by == holder::ended) {
            out.note(item_code::private_ended).path = p.path;
        } else if (p.by == holder::running) {
            item& i = out.note(item_code::private_running);
            i.path = p.path;
            i.number = p.pid;
        } else {
            holder_items(out, p.path, p.pid, p.by, p.err);
        }
    }
}

void line_items(const config_scan& scan, collector& out) {
    for (const refused_line& r : scan.refused) {
        item* i = nullptr;
        if (r.column > 1) {
            i = &out.blocking(item_code::refused_piece);
            i->number = r.column;
            i->number2 = r.why == refusal::state ? 2661 : 2660;
        } else {
            switch (r.why) {
                case refusal::fields: i = &out.blocking(item_code::refused_fields); break;
                case refusal::long_field: i = &out.blocking(item_code::refused_long_field); break;
                case refusal::nul_first: i = &out.blocking(item_code::refused_nul); break;
                case refusal::state:
                    i = &out.blocking(item_code::refused_state);
                    i->path = r.state;
                    break;
            }
        }
        i->line = r.line;
    }
    for (const split_line& s : scan.splits) {
        item& i = out.note(item_code::split_line);
        i.line = s.line;
        i.number = s.column;
    }
    for (const repeated_binding& r : scan.repeats) {
        item& i = out.note(item_code::repeated_binding);
        i.line = r.line;
        i.line2 = r.first_line;
    }
}

void record_items(const check_state& s, collector& out) {
    const auto& records = s.scan.records;
    if (s.driver_asked && s.admin_err != 0) out.unknown(item_code::driver_unknown, s.admin_err);
    if (s.admin_close_err != 0) out.unknown(item_code::driver_unknown, s.admin_close_err);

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
            item& u = out.unknown(item_code::answer_unknown, view.driver.err);
            u.line = rec.line;
            u.path = rec.log;
        }
        if (!view.kept) {
            // Shown with the driver's answer, but compared with nothing: no
            // command acts on it.
            item& d = out.note(item_code::dropped_record);
            d.line = rec.line;
            d.path = rec.dev;
            continue;
        }
        const auto [first, fresh] = first_of_volume.emplace(rec.log, rec.line);
        if (!fresh) {
            item& t = out.finding(item_code::two_records);
            t.line = rec.line;
            t.line2 = first->second;
            t.path = rec.log;
        }
        if (view.volume_node.what == presence::absent) {
            item& m = out.finding(item_code::volume_missing);
            m.line = rec.line;
            m.path = rec.log;
        } else if (view.volume_node.what == presence::unknown) {
            item& u = out.unknown(item_code::volume_unknown, view.volume_node.err);
            u.line = rec.line;
            u.path = rec.log;
        }
        if (s.devices[view.device].node.what == presence::absent) {
            item& m = out.finding(item_code::device_missing);
            m.line = rec.line;
            m.path = rec.dev;
        }

        const volume_answer& answer = view.driver;
        if (!asked || answer.is == binding::unknown) continue;
        if (answer.is == binding::none) {
            if (!rec.attached) continue;
            item& f = out.finding(item_code::held_nowhere);
            f.line = rec.state_line;
            f.path = rec.log;
            f.path2 = rec.dev;
        } else if (answer.device != rec.dev) {
            item& f = out.finding(item_code::held_elsewhere);
            f.line = rec.line;
            f.path = rec.log;
            f.path2 = answer.device;
            f.path3 = rec.dev;
        } else if (!rec.attached) {
            item& f = out.finding(item_code::held_not_recorded);
            f.line = rec.state_line;
            f.path = rec.log;
            f.path2 = rec.dev;
            for (const int line : not_attached) {
                if (line == rec.state_line) continue;
                if (f.lines.size() < named_others) f.lines.push_back(line);
                ++f.number;
            }
        }
    }
}

void device_items(const check_state& s, collector& out) {
    if (s.devices_unlisted_err != 0) out.unknown(item_code::devices_unlisted, s.devices_unlisted_err);
    std::unordered_set<std::string_view> recorded;
    for (std::size_t i = 0; i < s.scan.records.size(); ++i) {
        if (s.views[i].kept) recorded.insert(s.scan.records[i].log);
    }
    for (const device_view& d : s.devices) {
        if (d.node.what == presence::unknown) {
            out.unknown(item_code::device_node_unknown, d.node.err).path = d.path;
            continue;
        }
        if (!d.asked) continue;
        if (d.answer.state == device_answer::kind::unknown) {
            out.unknown(item_code::device_unknown, d.answer.err).path = d.path;
            continue;
        }
        for (const std::string& volume : d.answer.volumes) {
            if (recorded.count(volume) != 0) continue;
            item& f = out.finding(item_code::unrecorded_volume);
            f.path = d.path;
            f.path2 = volume;
            f.path3 = disk_group_of(volume);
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

bool verdict::incomplete() const {
    return std::any_of(items.begin(), items.end(), [](const item& i) { return i.incomplete; });
}

int verdict::status() const {
    if (incomplete()) return status_incomplete;
    const bool found = std::any_of(items.begin(), items.end(),
                                   [](const item& i) { return i.kind == item_kind::finding; });
    return found ? status_findings : status_agree;
}

verdict decide(const check_state& state) {
    collector files;
    file_items(state, files);
    collector lines;
    line_items(state.scan, lines);
    record_items(state, lines);
    collector devices;
    device_items(state, devices);

    verdict v;
    v.items = files.take();
    std::vector<item> by_line = lines.take();
    // The driver's unknown comes first; the rest follow their lines.
    std::stable_sort(by_line.begin(), by_line.end(),
                     [](const item& a, const item& b) { return a.line < b.line; });
    for (item& i : by_line) v.items.push_back(std::move(i));
    for (item& i : devices.take()) v.items.push_back(std::move(i));
    if (files.blocked() || lines.blocked()) {
        item b;
        b.kind = item_kind::note;
        b.code = item_code::blocked;
        v.items.push_back(std::move(b));
    }
    return v;
}

}  // namespace kestcheck
