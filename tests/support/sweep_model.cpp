/*
 * Predicts a run of the attach and detach commands by replaying their rules on a copy of the
 * host's state. predict() builds a run_model, which picks one of four roads; each road edits the
 * driver's devices and the record list in the copy, and collects the expected messages and status.
 * Roads that use the configuration file go through configuration_phase() first and end in write(),
 * which acts only if changed_ was set on the way. differences() then compares the prediction with
 * what a real run left. The order of the checks matters, since it decides which message and status
 * a state gives.
 */
#include "tests/support/sweep_model.h"

#include <algorithm>

namespace kest::test::sweep {
namespace {

constexpr const char* config_path = "/etc/kest/config";
constexpr const char* backup_path = "/etc/kest/config.bak";

std::string base_name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The disk group the volume manager places a raw volume path in ("" for a
// slice or anything else).
std::string disk_group_of(const std::string& raw) {
    // For example /dev/zr/rdsk/dg1/vol1 gives dg1, while /dev/zr/rdsk/vol1 has no further slash
    // and gives "".
    const std::string prefix = "/dev/zr/rdsk/";
    if (raw.rfind(prefix, 0) != 0) return "";
    const std::string rest = raw.substr(prefix.size());
    const auto slash = rest.find('/');
    return slash == std::string::npos ? "" : rest.substr(0, slash);
}

// One prediction in progress. It holds references to the command and the context, so both must
// outlive it, and out_ and changed_ accumulate, so run() is meant to be called once per object.
class run_model {
public:
    run_model(const world& before, const command& c, const model_context& context)
        : c_(c), context_(context) {
        // The roads work on this copy; the caller's state stays as it was and can be used for
        // another prediction.
        out_.after = before;
    }

    outcome run() {
        switch (c_.kind) {
            case road::single_attach:
                single_attach();
                break;
            case road::single_detach:
                single_detach();
                break;
            case road::attach_all:
                attach_all();
                break;
            case road::detach_all:
                detach_all();
                break;
        }
        return out_;
    }

private:
    world& w() { return out_.after; }
    driver_devices& driver() { return out_.after.driver; }

    void error(const std::string& text) { out_.err += error_line(c_.program(), text); }

    // The lock is taken (a stale one replaced) and released at the end; the
    // run that holds it clears what ended runs left, except a backup. The
    // file is then read and foreign records dropped. A file that does not
    // parse is outside what is predicted here: false then.
    bool configuration_phase() {
        out_.took_lock = true;
        // Whatever else is listed in the directory goes, and a leftover config.bak stays because
        // write() must still be stopped by it.
        std::set<std::string> kept;
        if (w().names.count("config.bak") != 0) kept.insert("config.bak");
        w().names = kept;
        auto& records = w().records;
        // The prefix must match from the start: /dev/kest/zrlog1 is kept, while a record for
        // /dev/kest/czrlog1 is foreign and dropped.
        const auto foreign = [](const record& r) { return r.dev.rfind("/dev/kest/zrlog", 0) != 0; };
        if (std::any_of(records.begin(), records.end(), foreign)) {
            records.erase(std::remove_if(records.begin(), records.end(), foreign), records.end());
            // Dropping a record counts as a change, so a road that reaches write() rewrites the
            // file even if it attaches or detaches nothing.
            changed_ = true;
        }
        if (w().has_config && !w().parses) {
            out_.err += "(no prediction for a configuration file that does not parse)\n";
            // The caller must return at once on false, which keeps this status and leaves the
            // driver alone.
            out_.status = -1;
            return false;
        }
        return true;
    }

    // Attaches vol to dev in the driver, defining the device first if it is not there. True means
    // that the volume is on the device afterwards, even if a message was printed; false means that
    // the driver or the disk group check refused.
    bool attach_log(const std::string& dev, const std::string& dg, const std::string& vol) {
        auto it = driver().find(dev);
        if (it == driver().end()) {
            // The device is defined before the volume is checked, so it stays defined, without
            // volumes, when the attach below is refused as busy.
            it = driver().emplace(dev, device_state{dg, {}, false}).first;
        } else if (!dg.empty() && it->second.dg != dg) {
            error("Volume " + vol + " belongs to\n\t" + dg + " diskgroup, but " + base_name(dev) +
                  " is assigned to diskgroup " + it->second.dg);
            return false;
        } else if (dg.empty() && !it->second.dg.empty()) {
            error("Volume " + vol + " does not belong to a diskgroup,\n\tbut " + base_name(dev) +
                  " is assigned to diskgroup " + it->second.dg);
            return false;
        }
        if (it->second.vols.count(vol) != 0) {
            error("Kestrel volume " + vol + " already attached to log device " + dev);
            // Being attached already is reported as an error but counts as success, so
            // attach_all() goes on to mark the record attached.
            return true;
        }
        // The volume is not on dev at this point, so a holder can only be another device.
        if (!w().holder(vol).empty()) {
            error("ioctl KS_CFG_ATTACH failed: Device or resource busy");
            return false;
        }
        // A device takes at most four volumes: with three the attach goes through, with four it is
        // refused.
        if (it->second.vols.size() >= 4) {
            error("ioctl KS_CFG_ATTACH failed: No space left on device");
            return false;
        }
        it->second.vols.insert(vol);
        return true;
    }

    // Takes vol off dev and removes the device when that was its last volume. The result tells
    // only whether the volume came off; a refused remove adds a message but still returns true.
    bool detach_log(const std::string& dev, const std::string& vol) {
        const auto it = driver().find(dev);
        if (it == driver().end()) {
            error("ioctl KS_CFG_QUERY failed: File exists");
            return false;
        }
        auto& vols = it->second.vols;
        // Asked before the erase: with volumes a and b, detaching a leaves the device defined,
        // while with a alone the device is to be removed too.
        const bool another =
            std::any_of(vols.begin(), vols.end(), [&](const std::string& v) { return v != vol; });
        if (vols.erase(vol) == 0) {
            error("ioctl KS_CFG_DETACH failed: No such file or directory");
            return false;
        }
        if (!another) {
            if (it->second.fs_in_use)
                error("ioctl KS_CFG_REMOVE failed: Device or resource busy");
            else
                driver().erase(it);
        }
        return true;
    }

    // The file is rewritten when the list changed; a leftover backup stops
    // the write before anything is touched.
    bool write() {
        // An unchanged list succeeds without looking for a backup, so a leftover config.bak
        // matters only to runs that have something to write.
        if (!changed_) return true;
        if (w().has_backup) {
            error(std::string("Cannot link file ") + config_path + " to " + backup_path);
            out_.refused_by_backup = true;
            return false;
        }
        // Only here does the text of the file follow the records. After a refused write the list
        // may hold changes that the text lacks, and differences() compares the text.
        w().config = written_config(context_.header, w().records);
        w().has_config = true;
        w().parses = true;
        return true;
    }

    // The records that carry a volume path; the single roads need exactly one.
    record* the_record(const std::string& dev_for_message) {
        record* found = nullptr;
        for (auto& r : w().records) {
            if (r.log != c_.volume) continue;
            if (found != nullptr) {
                error("More than 1 Kestrel volume called " + c_.volume);
                out_.status = 1;
                return nullptr;
            }
            found = &r;
        }
        if (found == nullptr) {
            if (!dev_for_message.empty())
                error("The entry for Kestrel device " + dev_for_message + " and Kestrel volume " +
                      c_.volume + " is not present in the config file. Cannot attach.");
            else
                error("An entry for Kestrel volume " + c_.volume +
                      " is not present in the config file. Try specifying the device name.");
            out_.status = 1;
        }
        return found;
    }

    // Asks the driver first, then the file. A volume that the driver already holds ends the run
    // before the lock is taken, with status 0 if the command named no device or the right one.
    void single_attach() {
        const std::string cur = w().holder(c_.volume);
        if (!cur.empty()) {
            if (!c_.device.empty() && c_.device != cur) {
                error("Kestrel Volume " + c_.volume + " is attached to Device " + base_name(cur) +
                      ".Cannot attach it to " + base_name(c_.device) + ".");
                out_.status = 1;
            }
            return;
        }
        // Cluster devices bypass the lock and the file altogether, and the disk group comes from
        // the volume's path instead of a record. An empty device is not a cluster one and goes on
        // to the file.
        if (is_cluster_device(c_.device)) {
            out_.status = attach_log(c_.device, disk_group_of(c_.volume), c_.volume) ? 0 : 255;
            return;
        }
        if (!configuration_phase()) return;
        record* r = the_record(c_.device);
        if (r == nullptr) return;
        // Reached only when the driver does not hold the volume, so here the file claims an
        // attachment that the driver lacks.
        if (r->attached) {
            error("Kestrel volume " + r->log + " is already attached to Kestrel device " +
                  base_name(r->dev));
            out_.status = 1;
            return;
        }
        // The group in the path must equal the recorded one: /dev/zr/rdsk/dg1/vol1 with a record
        // that says dg2 stops here, before the driver is touched.
        if (disk_group_of(r->log) != r->dg) {
            error("Kestrel volume " + r->log + " does not belong to diskgroup " +
                  (r->dg.empty() ? std::string("No diskgroup") : r->dg));
            out_.status = 1;
            return;
        }
        // Checked before the driver is asked, so a dirty volume leaves no device defined. Only
        // this road looks at the dirty set.
        if (context_.dirty.count(r->log) != 0) {
            error("Volume " + r->log + " is DIRTY -- Cannot attach");
            out_.status = 255;
            return;
        }
        if (!attach_log(r->dev, r->dg, r->log)) {
            out_.status = 255;
            return;
        }
        r->attached = true;
        changed_ = true;
        if (!write()) {
            // Undoes the attach when the file can't be written. If the device holds no other
            // volume, detach_log() removes it too, unless its file systems are in use.
            detach_log(r->dev, r->log);
            out_.status = 1;
        }
    }

    // The mirror of single_attach(): here the driver must hold the volume, or the run ends with
    // status 1 before the lock is taken.
    void single_detach() {
        const std::string cur = w().holder(c_.volume);
        if (cur.empty()) {
            error("Kestrel Volume " + c_.volume + " is not attached to any Kestrel device.");
            out_.status = 1;
            return;
        }
        if (!c_.device.empty() && c_.device != cur) {
            error("Kestrel Volume " + c_.volume + " is attached to Device " + base_name(cur) +
                  ".Cannot detach it from " + base_name(c_.device) + ".");
            out_.status = 1;
            return;
        }
        // A named device that differs from the holder was turned away above, so dev is the holder
        // either way.
        const std::string dev = c_.device.empty() ? cur : c_.device;
        if (is_cluster_device(dev)) {
            out_.status = detach_log(dev, c_.volume) ? 0 : 255;
            return;
        }
        if (!configuration_phase()) return;
        record* r = the_record(dev);
        if (r == nullptr) return;
        // The driver has the volume on dev but the file lists it under another device. This case
        // alone adds the usage text and ends with status 3.
        if (r->dev != dev) {
            error("Kestrel volume " + c_.volume + " is attached to\n\tKestrel device " +
                  base_name(r->dev) + ", not " + base_name(dev));
            out_.err +=
                "zrfs kestdetach: Usage:\n\tkestdetach [-Vr] -a\n\tkestdetach [-V] "
                "[-g diskgroup] [kestdev] kestvol\n";
            out_.status = 3;
            return;
        }
        if (!r->attached) {
            error("Kestrel volume " + r->log + " is not currently attached");
            out_.status = 1;
            return;
        }
        r->attached = false;
        changed_ = true;
        if (!detach_log(r->dev, r->log)) {
            out_.status = 1;
            return;
        }
        if (!write()) {
            // Puts the volume back when the file can't be written. If the detach removed the
            // device, attach_log() defines it again with the recorded disk group.
            attach_log(r->dev, r->dg, r->log);
            out_.status = 1;
        }
    }

    // Walks the records in file order and passes over those that can't be attached. A skipped or
    // refused record doesn't affect the status, which comes from write() alone, and volumes
    // attached before a refused write stay attached.
    void attach_all() {
        if (!configuration_phase()) return;
        for (auto& r : w().records) {
            // With recover set, only records that the file marks as attached are tried; without
            // it, all are.
            if (c_.recover && !r.attached) continue;
            // A wrong disk group is passed over without a message here, unlike in single_attach().
            if (disk_group_of(r.log) != r.dg) continue;
            if (!attach_log(r.dev, r.dg, r.log)) continue;
            r.attached = true;
            changed_ = true;
        }
        out_.status = write() ? 0 : 1;
    }

    // Works device by device, not record by record, so that a device with mounted file systems is
    // reported once and its records are left as they are. As in attach_all(), the status comes
    // from write() alone.
    void detach_all() {
        if (!configuration_phase()) return;
        std::vector<std::string> devtab;
        for (const auto& r : w().records) {
            // Collects distinct devices in file order, up to 32; records on a 33rd device are
            // neither detached nor changed.
            if (devtab.size() < 32 &&
                std::find(devtab.begin(), devtab.end(), r.dev) == devtab.end())
                devtab.push_back(r.dev);
        }
        for (const auto& d : devtab) {
            const auto it = driver().find(d);
            if (it == driver().end()) {
                // The driver doesn't know the device, so none of its volumes can be attached and
                // its records are cleared. This counts as a change even if they were clear
                // already.
                for (auto& r : w().records) {
                    if (r.dev != d) continue;
                    r.attached = false;
                    changed_ = true;
                }
                continue;
            }
            if (it->second.fs_in_use) {
                error("Cannot detach log device " + d + "; file systems still mounted");
                continue;
            }
            for (auto& r : w().records) {
                if (r.dev != d || !r.attached) continue;
                // A volume that the file marks attached but the driver lacks gives a message, and
                // its record stays marked.
                if (it->second.vols.erase(r.log) == 0) {
                    error("ioctl KS_CFG_DETACH failed for " + d + ": No such file or directory");
                    continue;
                }
                r.attached = false;
                changed_ = true;
            }
            // The remove is refused, silently, while a volume stays.
            if (it->second.vols.empty()) driver().erase(it);
        }
        out_.status = write() ? 0 : 1;
    }

    const command& c_;
    const model_context& context_;
    outcome out_;
    bool changed_ = false;
};

std::string both(const std::string& what, const std::string& got, const std::string& expected) {
    return what + ":\n" + got + "\nexpected:\n" + expected + "\n";
}

}  // namespace

std::string command::program() const {
    return kind == road::single_detach || kind == road::detach_all ? "kestdetach" : "kestattach";
}

std::string command::text() const {
    std::string out = program();
    for (const auto& a : args) out += " " + a;
    return out;
}

// With kestattach and the text "x" this gives "UX:zrfs kestattach: ERROR: x" and a newline.
std::string error_line(const std::string& program, const std::string& text) {
    return "UX:zrfs " + program + ": ERROR: " + text + "\n";
}

bool is_cluster_device(const std::string& path) { return path.rfind("/dev/kest/czrlog", 0) == 0; }

outcome predict(const world& before, const command& c, const model_context& context) {
    return run_model(before, c, context).run();
}

// Compares the status, the messages, the two files, the directory's names and the driver. The
// record list, took_lock and refused_by_backup are not compared, so a caller that cares about them
// must look at the outcome itself.
std::string differences(const outcome& expected, int status, const std::string& err,
                        const world& actual) {
    std::string out;
    const world& e = expected.after;
    if (status != expected.status)
        out += "status " + std::to_string(status) + ", expected " +
               std::to_string(expected.status) + "\n";
    if (err != expected.err) out += both("standard error", err, expected.err);
    if (actual.has_config != e.has_config || actual.config != e.config)
        out += both("configuration file", actual.config, e.config);
    // An absent backup is shown as (none), which tells it from an empty one.
    if (actual.has_backup != e.has_backup || actual.backup != e.backup)
        out += both("config.bak", actual.has_backup ? actual.backup : "(none)",
                    e.has_backup ? e.backup : "(none)");
    if (actual.names != e.names)
        out += both("names in /etc/kest besides config", describe(actual.names), describe(e.names));
    if (actual.driver != e.driver)
        out += both("driver", describe(actual.driver), describe(e.driver));
    return out;
}

}  // namespace kest::test::sweep
