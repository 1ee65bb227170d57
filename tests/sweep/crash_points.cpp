/*
 * Turns the trace of one undisturbed run into answers about each numbered call: which step it
 * belongs to, which crash class a kill there falls into, and which names and bindings exist at
 * that moment. The landmark calls are located and their order checked first, then the trace is
 * replayed together with the driver's journal; if either part fails, a test failure is reported
 * and no points are returned. Calls are numbered from 1, so that 0 can mean an absent landmark,
 * and call n sits at index n - 1 of the trace.
 */
#include "tests/sweep/crash_points.h"

#include "tests/support/sweep_model.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kest::test::sweep {
namespace {

// Matches the request whatever its outcome: the search for the first change checks success itself,
// and replay takes the result from the journal.
bool binds(const traced_call& c) {
    return c.op == "ioctl" && (c.detail == "KS_CFG_ATTACH" || c.detail == "KS_CFG_DETACH");
}

// One binding request of the driver's journal: the node, the volume and the result.
struct binding_request {
    std::string request, node, vol, result;
};

// Reads lines made of ioctl, the node, the request, some fields, then an arrow and the result.
// Other lines, and those of fewer than five words, are passed over. The journal's order is kept,
// because replay pairs requests with traced calls by position.
std::vector<binding_request> binding_requests(const std::string& journal_lines) {
    std::vector<binding_request> out;
    std::istringstream in(journal_lines);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;) w.push_back(x);
        if (w.size() < 5 || w[0] != "ioctl") continue;
        if (w[2] != "KS_CFG_ATTACH" && w[2] != "KS_CFG_DETACH") continue;
        binding_request r;
        r.request = w[2];
        r.node = w[1];
        for (std::size_t i = 3; i < w.size(); ++i) {
            // Both prefixes are seven characters long, so one substr serves attach and detach.
            if (w[i].rfind("ca_vol=", 0) == 0 || w[i].rfind("cx_vol=", 0) == 0)
                r.vol = w[i].substr(7);
            if (w[i] == "->" && i + 1 < w.size()) r.result = w[i + 1];
        }
        out.push_back(r);
    }
    return out;
}

}  // namespace

const char* step_name(step s) {
    switch (s) {
        case step::operands:
            return "the operands";
        case step::query:
            return "the admin query";
        case step::lock:
            return "taking the lock";
        case step::read:
            return "reading the file";
        case step::procedure:
            return "the procedure";
        case step::write:
            return "writing the file";
        case step::release:
            return "releasing the lock";
        case step::cluster:
            return "the cluster requests";
    }
    return "?";
}

std::optional<crash_points> crash_points::find(const scenario& s, const undisturbed_run& clean,
                                               const std::string& journal) {
    crash_points points(is_cluster_device(s.run.device));
    if (!points.find_landmarks(s, clean.calls) || !points.replay(s, clean, journal))
        return std::nullopt;
    return points;
}

bool crash_points::find_landmarks(const scenario& s, const trace& t) {
    landmarks& l = marks_;
    l.admin_first = first_call(t, "open", "/dev/kest/admin");
    if (l.admin_first != 0) l.admin_last = first_call(t, "close", "/dev/kest/admin", l.admin_first);
    for (std::size_t n = 1; n <= t.size(); ++n) {
        if (binds(t[n - 1]) && t[n - 1].succeeded()) {
            l.first_change = n;
            break;
        }
    }
    if (cluster_) {
        const std::size_t asked = first_call(t, "run", "/usr/sbin/zrprint", l.admin_last + 1);
        // The question to the volume manager is optional: without it both marks stay 0 and the
        // road is still accepted.
        if (s.run.kind == road::single_attach && asked != 0) {
            l.voldg_last = asked;
            l.voldg_first = last_call(t, "stat", "/usr/sbin/zrprint", asked);
        }
        if (l.admin_first == 0 || l.first_change == 0) {
            ADD_FAILURE() << s.name << ": the cluster road's trace lacks its landmarks";
            return false;
        }
        return true;
    }

    for (std::size_t n = 1; n <= t.size() && l.lock_first == 0; ++n) {
        if (like(t[n - 1].node, "/etc/kest/config.lock.#")) l.lock_first = n;
    }
    l.lock_link = first_call_with(t, "link", "/etc/kest/config.lock.#", "/etc/kest/config.lock");
    // Starting past the link keeps an earlier stat of the same path from being taken for the start
    // of the read.
    l.read_first = first_call(t, "stat", "/etc/kest/config", l.lock_link + 1);
    l.read_last = first_call(t, "fclose", "/etc/kest/config", l.read_first);
    const std::size_t new_open = first_call(t, "open", "/etc/kest/config.new", l.read_last + 1);
    // Without an open of config.new the road writes nothing and the four write marks stay 0. Both
    // step_of and classify test write_first to tell such a road apart.
    if (new_open != 0) {
        l.write_first = last_call(t, "stat", "/etc/kest/config", new_open);
        l.backup_link =
            first_call_with(t, "link", "/etc/kest/config", "/etc/kest/config.bak", new_open);
        l.rename = first_call(t, "rename", "/etc/kest/config.new", new_open);
        l.backup_unlink = first_call(t, "unlink", "/etc/kest/config.bak", l.rename);
    }
    l.release_first = last_call(t, "stat", "/etc/kest/config.lock");
    if (s.run.kind == road::single_attach) {
        l.volume_read = first_call(t, "lseek", s.run.volume, l.read_last);
        l.attach_end = first_call(t, "close", "/dev/kest/zrlog#", l.volume_read);
    }

    // A write and a driver change must come together: a road has both, with the change before the
    // backup's link, or neither. The comparisons in classify run from one landmark to the next and
    // hold only in this order.
    const bool ordered =
        l.lock_first != 0 && l.lock_first < l.lock_link && l.lock_link < l.read_first &&
        l.read_first < l.read_last && l.read_last < l.release_first &&
        (l.write_first == 0 || (l.read_last < l.write_first && l.write_first < l.backup_link &&
                                l.backup_link < l.rename && l.rename < l.backup_unlink &&
                                l.backup_unlink < l.release_first && l.first_change != 0 &&
                                l.first_change < l.backup_link)) &&
        (l.write_first != 0 || l.first_change == 0) &&
        (l.first_change == 0 || s.agreement.has_value()) &&
        // A refused volume never reaches the attach request.
        (s.run.kind != road::single_attach ||
         (l.volume_read != 0 && (l.attach_end != 0 || !s.dirty.empty())));
    if (!ordered) {
        ADD_FAILURE() << s.name << ": the trace does not show the road's steps in order";
        return false;
    }
    return true;
}

bool crash_points::replay(const scenario& s, const undisturbed_run& clean,
                          const std::string& journal) {
    const trace& calls = clean.calls;
    const std::vector<binding_request> requests = binding_requests(journal);
    std::set<std::string> names = clean.before.names;
    binding_set held = bindings(clean.before.driver);
    // Index 0 is unused and the last index holds the state after the final call, hence two extra
    // places. With 30 calls the filled indexes are 1 to 31.
    names_at_.assign(calls.size() + 2, {});
    bindings_at_.assign(calls.size() + 2, {});
    std::size_t request = 0;
    // Gives the name to record for a path, or an empty string for one outside the directory and
    // for config itself, which is not tracked. Private lock names all become one fixed name, so
    // that sets from different runs can be compared.
    const auto in_dir = [](const std::string& p) -> std::string {
        const std::string dir = "/etc/kest/";
        if (p.rfind(dir, 0) != 0) return "";
        const std::string name = p.substr(dir.size());
        if (name == "config") return "";
        return like(name, "config.lock.#") ? private_lock_name : name;
    };
    for (std::size_t n = 1; n <= calls.size() + 1; ++n) {
        // The state is stored before call n is applied, because a run killed at n has not carried
        // it out.
        names_at_[n] = names;
        bindings_at_[n] = held;
        if (n > calls.size()) break;
        const traced_call& c = calls[n - 1];
        // Each binding call takes the next journal request, and their nodes must match. A refused
        // request still uses up its entry but leaves the bindings as they were.
        if (binds(c)) {
            if (request >= requests.size() || requests[request].node != c.node) {
                ADD_FAILURE() << s.name << ": the journal does not show call " << n << " ("
                              << c.text() << ")";
                return false;
            }
            const binding_request& r = requests[request++];
            if (r.result == "0") {
                if (r.request == "KS_CFG_ATTACH")
                    held.insert({r.node, r.vol});
                else
                    held.erase({r.node, r.vol});
            }
        }
        if (!c.succeeded()) continue;
        if (c.op == "open" && c.detail.find("O_CREAT") != std::string::npos) {
            if (const std::string name = in_dir(c.node); !name.empty()) names.insert(name);
        } else if (c.op == "link") {
            if (const std::string name = in_dir(c.detail); !name.empty()) names.insert(name);
        } else if (c.op == "rename") {
            // Renaming config.new to config only removes a name here, since in_dir gives an empty
            // string for config.
            if (const std::string name = in_dir(c.node); !name.empty()) names.erase(name);
            if (const std::string name = in_dir(c.detail); !name.empty()) names.insert(name);
        } else if (c.op == "unlink") {
            if (const std::string name = in_dir(c.node); !name.empty()) names.erase(name);
        }
    }
    if (request != requests.size()) {
        ADD_FAILURE() << s.name << ": the journal shows binding requests the trace does not";
        return false;
    }
    return true;
}

step crash_points::step_of(std::size_t n) const {
    const landmarks& l = marks_;
    // Tested before the other ranges, so that calls between the admin device's open and close
    // count as the query wherever they fall on the road.
    if (l.admin_first != 0 && n >= l.admin_first && n <= l.admin_last) return step::query;
    if (cluster_) return n < l.admin_first ? step::operands : step::cluster;
    if (n < l.lock_first) return step::operands;
    if (n < l.read_first) return step::lock;
    if (n <= l.read_last) return step::read;
    // The procedure lasts until the write begins or, on a road that writes nothing, until the
    // release begins.
    if (n < (l.write_first != 0 ? l.write_first : l.release_first)) return step::procedure;
    if (l.write_first != 0 && n <= l.backup_unlink) return step::write;
    return step::release;
}

crash_class crash_points::classify(std::size_t n) const {
    const landmarks& l = marks_;
    if (cluster_)
        return n <= l.first_change ? crash_class::cluster_before : crash_class::cluster_after;
    // A kill at a landmark comes before that call takes effect, so each landmark still belongs to
    // the class before it. With the change at 40, the backup's link at 50, the rename at 55 and
    // the unlink at 58, call 40 is no_change_yet, 41 to 50 driver_ahead, 51 to 55
    // backup_and_driver_ahead, 56 to 58 backup, and 59 released.
    if (n <= l.lock_link) return crash_class::before_lock;
    if (l.write_first == 0)
        return n >= l.release_first ? crash_class::released : crash_class::no_change_yet;
    if (n > l.backup_unlink) return crash_class::released;
    if (n <= l.first_change) return crash_class::no_change_yet;
    if (n <= l.backup_link) return crash_class::driver_ahead;
    if (n <= l.rename) return crash_class::backup_and_driver_ahead;
    if (n <= l.backup_unlink) return crash_class::backup;
    return crash_class::released;
}

}  // namespace kest::test::sweep
