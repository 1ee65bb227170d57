/*
 * Reads the state of a simulated host into a world value that sweeps can compare, and parses,
 * rebuilds and prints configuration records. read_world gathers it: it lists /etc/kest, passes the
 * config text to parse_config, then loads the driver's devices through sim_root and
 * load_driver_state on the same root. The other functions work on the resulting maps and records
 * or build expected file text. Nothing is kept between calls, so two worlds read at different
 * times are independent.
 */
#include "tests/support/sweep_world.h"

#include "host/sim/driver_state.h"
#include "host/sim/sim_root.h"
#include "tests/support/files.h"
#include "tests/support/sweep_trace.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sstream>

namespace kest::test::sweep {
namespace {

namespace fs = std::filesystem;

// Only a is lowered, so b must be given in lower case. Both strings must end together: "YES"
// matches "yes", while "ye" and "yess" do not.
bool same_ignoring_case(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    }
    return i == a.size() && b[i] == '\0';
}

// The column widths are minimums, so a longer name pushes the later columns to the right instead
// of being cut to its column.
std::string record_line(const record& r) {
    char line[512];
    std::snprintf(line, sizeof line, "%-12s\t%-17s\t%-30s\t%s\n",
                  r.dg.empty() ? "None" : r.dg.c_str(), r.dev.c_str(), r.log.c_str(),
                  r.attached ? "yes" : "no");
    return line;
}

}  // namespace

// Devices are visited in order of node path, so if two of them held vol the lower path would be
// returned.
std::string world::holder(const std::string& vol) const {
    for (const auto& [node, d] : driver) {
        if (d.vols.count(vol) != 0) return node;
    }
    return "";
}

bool world::holds(const std::string& dev, const std::string& vol) const {
    const auto it = driver.find(dev);
    return it != driver.end() && it->second.vols.count(vol) != 0;
}

std::set<std::pair<std::string, std::string>> bindings(const driver_devices& devices) {
    std::set<std::pair<std::string, std::string>> out;
    for (const auto& [node, d] : devices) {
        for (const auto& v : d.vols) out.insert({node, v});
    }
    return out;
}

// On false, records keeps the entries read before the bad line, so callers must test the result
// first.
bool parse_config(const std::string& text, std::vector<record>* records) {
    records->clear();
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        // A line of blanks is not empty here: it splits into no words and fails the test for four
        // fields.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::vector<std::string> f;
        for (std::string w; words >> w;) f.push_back(w);
        if (f.size() != 4) return false;
        record r;
        r.dg = f[0] == "None" ? "" : f[0];
        r.dev = f[1];
        r.log = f[2];
        if (same_ignoring_case(f[3], "yes")) {
            r.attached = true;
        } else if (!same_ignoring_case(f[3], "no")) {
            return false;
        }
        records->push_back(r);
    }
    return true;
}

std::string written_config(const std::vector<std::string>& header,
                           const std::vector<record>& records) {
    std::string out;
    for (const auto& line : header) out += line;
    for (const auto& r : records) out += record_line(r);
    return out;
}

std::vector<std::string> first_lines(const std::string& text, std::size_t count) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Ends early when the text runs out, and a last line without a newline is kept as it stands:
    // "a\nb" with count 3 gives "a\n" and "b".
    while (out.size() < count && start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::size_t stop = end == std::string::npos ? text.size() : end + 1;
        out.push_back(text.substr(start, stop - start));
        start = stop;
    }
    return out;
}

world read_world(const std::string& root) {
    world w;
    const std::string dir = root + "/etc/kest";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name == "config") {
            w.has_config = true;
            w.config = read_file(entry.path().string());
        } else if (like(name, "config.lock.#")) {
            // Folding the digits into one name lets worlds from runs with different lock numbers
            // compare equal; several such files become one entry of the set.
            w.names.insert(private_lock_name);
        } else {
            w.names.insert(name);
            if (name == "config.bak") {
                w.has_backup = true;
                w.backup = read_file(entry.path().string());
            }
        }
    }
    // Not fatal, so the driver's state is still read after a failed listing.
    EXPECT_FALSE(ec) << "cannot list " << dir << ": " << ec.message();
    w.parses = w.has_config && parse_config(w.config, &w.records);

    sim::sim_root r;
    sim::driver_state state;
    std::string error;
    if (!sim::sim_root::open(root, &r, &error) || !sim::load_driver_state(r, &state, &error)) {
        ADD_FAILURE() << "cannot read the driver's state: " << error;
        // The directory part of w is already filled in here; only the driver map stays empty.
        return w;
    }
    for (const auto& d : state.devices) {
        device_state s;
        s.dg = d.dg;
        for (const auto& v : d.vols) {
            // A volume entry without a path is no binding and would otherwise show up as an empty
            // name.
            if (!v.path.empty()) s.vols.insert(v.path);
        }
        s.fs_in_use = d.file_systems_in_use();
        w.driver[d.node] = s;
    }
    return w;
}

std::string describe(const std::vector<record>& records) {
    std::string out;
    for (const auto& r : records) {
        out += "  " + (r.dg.empty() ? std::string("None") : r.dg) + " " + r.dev + " " + r.log +
               (r.attached ? " yes\n" : " no\n");
    }
    return out.empty() ? "  (no records)\n" : out;
}

std::string describe(const driver_devices& devices) {
    std::string out;
    for (const auto& [node, d] : devices) {
        out += "  " + node + " dg=" + d.dg + " vols=";
        bool first = true;
        for (const auto& v : d.vols) {
            out += (first ? "" : ",") + v;
            first = false;
        }
        out += d.fs_in_use ? " fs\n" : "\n";
    }
    return out.empty() ? "  (no device defined)\n" : out;
}

std::string describe(const std::set<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
    return out.empty() ? "(none)" : out;
}

}  // namespace kest::test::sweep
