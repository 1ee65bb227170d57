// kestcheck's pass over the configuration file. The commands' reader takes
// each line (its quiet pass, which goes on past a bad line); this pass counts
// the lines as a person sees them and gathers the records as the commands'
// list would hold them, so that every line the commands refuse is found in
// one run.
#pragma once

#include "logadmin/config_read.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestcheck {

// A record as the commands' list would hold it. Two lines with the same disk
// group, log device and log volume make one record that keeps its place from
// the first line and its state from the last.
struct config_record {
    int line = 0;        // the line that made the record
    int state_line = 0;  // the line whose state the commands keep
    std::string dg;      // the fields as the file spells them ("None" kept)
    std::string dev;
    std::string log;
    std::string state;   // yes or no, as spelled on state_line
    bool attached = false;
};

// Why the commands refuse a line, and with which of their messages.
enum class refusal {
    fields,      // not four fields (2660)
    long_field,  // a field of more than 63 characters (2660)
    nul_first,   // the first byte is NUL (2660)
    state,       // the fourth field is neither yes nor no (2661)
};

struct refused_line {
    int line = 0;
    int column = 1;     // where the piece the reader took as a line begins
    refusal why = refusal::fields;
    std::string state;  // the fourth field, for refusal::state
};

// A later line that names the same binding as an earlier one.
struct repeated_binding {
    int first_line = 0;
    int line = 0;
    bool operator==(const repeated_binding&) const = default;
};

// A line longer than a piece: the reader takes its characters from column on
// as a line of their own, which it accepted.
struct split_line {
    int line = 0;
    int column = 0;
    bool operator==(const split_line&) const = default;
};

struct config_scan {
    std::vector<config_record> records;  // in the order of the commands' list
    std::vector<refused_line> refused;
    std::vector<repeated_binding> repeats;
    std::vector<split_line> splits;
};

class config_scanner {
public:
    // One piece as the reader took it.
    void take(const ks_config_line& piece);

    const config_scan& result() const { return scan_; }

private:
    config_scan scan_;
    // The record of each binding (disk group without "None", log device, log
    // volume, joined by NULs), by its place in scan_.records.
    std::unordered_map<std::string, std::size_t> bindings_;
    int line_ = 1;
    int column_ = 1;
};

// Reads the file at path through the host, read-only, into scan. 0 when the
// whole file was read; -1 with errno when it could not be opened or a read
// failed before its end (scan then holds what came before).
int scan_config_file(const char* path, config_scan* scan);

}  // namespace kestcheck
