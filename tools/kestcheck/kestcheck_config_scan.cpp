/*
 * Turns the pieces ks_config_scan reads from a configuration file into records, and lists refused
 * lines, repeated bindings and split lines beside them. One scanner must take all pieces in file
 * order, because it counts lines and columns as it goes.
 */
#include "tools/kestcheck/kestcheck_config_scan.h"

#include <cstring>

namespace kestcheck {
namespace {

// None and an empty disk group give the same key. The NUL between fields keeps ab, c apart from a,
// bc.
std::string binding_key(const char* dg, const char* dev, const char* log) {
    std::string key = std::strcmp(dg, "None") == 0 ? "" : dg;
    key.push_back('\0');
    key += dev;
    key.push_back('\0');
    key += log;
    return key;
}

}  // namespace

void config_scanner::take(const ks_config_line& piece) {
    const int line = line_;
    const int column = column_;
    // The position moves on before the verdict is looked at, so skipped and refused pieces count
    // too.
    if (piece.ends_line) {
        ++line_;
        column_ = 1;
    } else {
        // A piece that no newline ends filled the buffer (or ended the file).
        column_ += ks_config_piece - 1;
    }

    refused_line refused;
    refused.line = line;
    refused.column = column;
    switch (piece.verdict) {
        case ks_line_verdict::skipped:
            return;
        case ks_line_verdict::record:
            break;
        case ks_line_verdict::wrong_fields:
            refused.why = refusal::fields;
            scan_.refused.push_back(refused);
            return;
        case ks_line_verdict::long_field:
            refused.why = refusal::long_field;
            scan_.refused.push_back(refused);
            return;
        case ks_line_verdict::nul_first:
            refused.why = refusal::nul_first;
            scan_.refused.push_back(refused);
            return;
        case ks_line_verdict::wrong_state:
            refused.why = refusal::state;
            refused.state = piece.fields[3];
            scan_.refused.push_back(refused);
            return;
    }

    const char* const* f = piece.fields;
    if (column > 1) scan_.splits.push_back({line, column});
    const std::string key = binding_key(f[0], f[1], f[2]);
    const auto known = bindings_.find(key);
    if (known != bindings_.end()) {
        config_record& rec = scan_.records[known->second];
        scan_.repeats.push_back({rec.line, line});
        rec.state_line = line;
        rec.state = f[3];
        rec.attached = piece.attached;
        return;
    }
    config_record rec;
    rec.line = line;
    rec.state_line = line;
    rec.dg = f[0];
    rec.dev = f[1];
    rec.log = f[2];
    rec.state = f[3];
    rec.attached = piece.attached;
    // The size before push_back is the index the new record gets.
    bindings_.emplace(key, scan_.records.size());
    scan_.records.push_back(std::move(rec));
}

int scan_config_file(const char* path, config_scan* scan) {
    *scan = config_scan{};
    config_scanner scanner;
    const int result = ks_config_scan(path, [&](const ks_config_line& piece) { scanner.take(piece); });
    *scan = scanner.result();
    // The scan is handed over whatever the result, so pieces taken before a failure stay in it.
    return result;
}

}  // namespace kestcheck
