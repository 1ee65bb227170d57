// What the end-to-end tests of kestattach and kestdetach share: a simulated
// host with log devices, volumes and a configuration file, and readers of
// what a run left behind (the file, the volume tags, the driver's state, the
// journal).
#pragma once

#include "tests/support/files.h"
#include "tests/support/fresh_host.h"
#include "tests/support/process.h"

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace kest::test::command {

inline std::string usage_text(const std::string& name) {
    return "zrfs " + name + ": Usage:\n\t" + name + " [-Vr] -a\n\t" + name +
           " [-V] [-g diskgroup] [kestdev] kestvol\n";
}

inline std::string error(const std::string& name, const std::string& text) {
    return "UX:zrfs " + name + ": ERROR: " + text + "\n";
}
inline std::string warning(const std::string& name, const std::string& text) {
    return "UX:zrfs " + name + ": WARNING: " + text + "\n";
}
inline std::string info(const std::string& name, const std::string& text) {
    return "UX:zrfs " + name + ": INFO: " + text + "\n";
}

// One record line as the configuration file writes it.
inline std::string config_line(const std::string& dg, const std::string& dev,
                               const std::string& log, bool attached) {
    char line[256];
    std::snprintf(line, sizeof line, "%-12s\t%-17s\t%-30s\t%s\n", dg.empty() ? "None" : dg.c_str(),
                  dev.c_str(), log.c_str(), attached ? "yes" : "no");
    return line;
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::string raw(const std::string& dg, const std::string& vol) {
    return "/dev/zr/rdsk/" + dg + "/" + vol;
}

using strings = std::vector<std::string>;

// The two names of the command and the volumes most cases use.
inline const std::string att = "kestattach";
inline const std::string det = "kestdetach";
inline const std::string vol01 = raw("dg1", "vol01");
inline const std::string vol02 = raw("dg1", "vol02");

// The calls that a KEST_SIM_TRACE file records, one "OPERATION<TAB>TARGET" a
// call, in order: call N of a run is element N - 1.
inline strings traced_calls(const std::string& trace_text) {
    strings calls;
    for (const auto& line : lines_of(trace_text)) {
        const auto first = line.find('\t');
        if (first == std::string::npos) continue;
        const auto second = line.find('\t', first + 1);
        if (second == std::string::npos) continue;
        const auto third = line.find('\t', second + 1);
        if (third == std::string::npos) continue;
        calls.push_back(line.substr(first + 1, third - first - 1));
    }
    return calls;
}

class host {
public:
    const fresh_host& root() const { return root_; }

    // kestsim VERB ARGS..., which must succeed.
    void sim(const std::vector<std::string>& args) const { root_.kestsim(args); }
    void logdev(const std::string& name) const { sim({"logdev", name}); }
    void volume(const std::string& dg, const std::string& vol) const {
        sim({"volume", dg, vol});
    }
    void define(const std::string& dev, const std::string& dg = "") const {
        if (dg.empty())
            sim({"driver", "define", "/dev/kest/" + dev});
        else
            sim({"driver", "define", "/dev/kest/" + dev, dg});
    }
    void attach(const std::string& dev, const std::string& volpath) const {
        sim({"driver", "attach", "/dev/kest/" + dev, volpath});
    }
    void fail(const std::vector<std::string>& rule) const {
        std::vector<std::string> args = {"fail"};
        args.insert(args.end(), rule.begin(), rule.end());
        sim(args);
    }

    // The configuration file: the record lines given, behind a comment.
    void config(const std::vector<std::string>& records) const {
        std::string text = "#\n# bindings\n";
        for (const auto& r : records) text += r;
        write_file(root_.real("/etc/kest/config"), text);
    }
    std::string config_text() const { return read_file(root_.real("/etc/kest/config")); }
    // The record lines of the configuration file, without its comments.
    std::vector<std::string> records() const {
        std::vector<std::string> out;
        for (const auto& line : lines_of(config_text())) {
            if (!line.empty() && line[0] != '#') out.push_back(line + "\n");
        }
        return out;
    }
    bool exists(const std::string& sim_path) const {
        return std::filesystem::exists(root_.real(sim_path));
    }

    std::string status() const { return root_.kestsim({"status"}).out; }
    // The putil1 value of a volume record ("" when empty), or "?" without one.
    std::string putil1(const std::string& dg, const std::string& vol) const {
        const std::string head = "volume " + dg + " " + vol + " ";
        for (const auto& line : lines_of(status())) {
            if (line.rfind(head, 0) != 0) continue;
            std::istringstream words(line.substr(head.size()));
            for (std::string w; words >> w;) {
                if (w.rfind("putil1=", 0) == 0) return w.substr(7);
            }
        }
        return "?";
    }
    // The status line of a defined device, or "" when the driver does not
    // know it.
    std::string device(const std::string& dev) const {
        const std::string head = "device /dev/kest/" + dev + " ";
        for (const auto& line : lines_of(status())) {
            if (line.rfind(head, 0) == 0) return line;
        }
        return "";
    }
    // The vols= field of a defined device ("" when none or undefined).
    std::string vols(const std::string& dev) const {
        std::istringstream words(device(dev));
        for (std::string w; words >> w;) {
            if (w.rfind("vols=", 0) == 0) return w.substr(5);
        }
        return "";
    }

    // The 32-bit device number (major << 18 | minor) of a node, read from the
    // node table as `kestsim dump` shows it (node PATH TYPE MAJOR MINOR ROLE
    // ...); 0 when there is none.
    unsigned long devno(const std::string& sim_path) const {
        for (const auto& line : lines_of(root_.kestsim({"dump"}).out)) {
            std::istringstream words(line);
            std::string tag, path, type;
            unsigned long major = 0, minor = 0;
            if (words >> tag >> path >> type >> major >> minor && tag == "node" &&
                path == sim_path)
                return major << 18 | minor;
        }
        return 0;
    }

    std::vector<std::string> journal() const { return lines_of(root_.journal()); }
    // The driver requests of the journal, from line `from` on (by default
    // those of the last command run, not of the set-up before it).
    std::vector<std::string> requests(std::size_t from = last_run) const {
        if (from == last_run) from = run_start_;
        std::vector<std::string> out;
        const auto all = journal();
        for (std::size_t i = from; i < all.size(); ++i) {
            if (all[i].rfind("ioctl ", 0) == 0) out.push_back(all[i]);
        }
        return out;
    }
    // The tool runs of the journal, from line `from` on (by default those of
    // the last command run).
    std::vector<std::string> tool_runs(std::size_t from = last_run) const {
        if (from == last_run) from = run_start_;
        std::vector<std::string> out;
        const auto all = journal();
        for (std::size_t i = from; i < all.size(); ++i) {
            if (all[i].rfind("run ", 0) == 0) out.push_back(all[i]);
        }
        return out;
    }
    std::size_t journal_size() const { return journal().size(); }

    process_result run(const std::string& program, const std::vector<std::string>& args,
                       const env_list& env = {}) const {
        run_start_ = journal_size();
        return root_.run(program, args, env);
    }

    // A script standing in for one of the volume manager's or the facility's
    // tools: prints text on its standard output.
    void script_tool(const std::string& sim_path, const std::string& text) const {
        const std::string real = root_.real(sim_path);
        std::filesystem::remove(real);
        std::string body = "#!/bin/sh\nprintf '%s' '";
        for (char c : text) {
            if (c == '\'')
                body += "'\\''";
            else
                body += c;
        }
        body += "'\n";
        write_file(real, body, 0755);
    }

private:
    static constexpr std::size_t last_run = static_cast<std::size_t>(-1);
    fresh_host root_;
    mutable std::size_t run_start_ = 0;
};

}  // namespace kest::test::command

namespace kest::test::command {

// "NODE REQUEST [SUB] -> RESULT" of a journal line of a request, without its
// fields: the shape of a road, whatever the records carried.
inline std::string summary(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.size() < 3 || words[0] != "ioctl") return line;
    std::string out = words[1] + " " + words[2];
    if (words.size() > 3 && words[3].find('=') == std::string::npos && words[3] != "->")
        out += " " + words[3];
    for (std::size_t i = 3; i + 1 < words.size(); ++i) {
        if (words[i] == "->") {
            out += " -> " + words[i + 1];
            if (i + 2 < words.size() && words[i + 2].front() == '(') out += " " + words[i + 2];
            break;
        }
    }
    return out;
}

inline std::vector<std::string> summaries(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(summary(l));
    return out;
}

}  // namespace kest::test::command
