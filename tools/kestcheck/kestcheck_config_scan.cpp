#include "tools/kestcheck/kestcheck_config_scan.h"

#include "host/host.h"
#include "logadmin/config_file.h"
#include "runtime/tokenize.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kestcheck {
namespace {

constexpr std::size_t field_max = ks_cfgfield - 1;
constexpr const char* separators = " \t";

bool equal_ignoring_case(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const int ca = std::tolower(static_cast<unsigned char>(*a));
        const int cb = std::tolower(static_cast<unsigned char>(*b));
        if (ca != cb) return false;
        if (ca == '\0') return true;
    }
}

// The fields the tokenizer would find. Counted first, because the tokenizer
// complains on standard error of a piece with more fields than it can hold,
// and such a piece is refused for its count alone.
int field_count(const char* text) {
    int n = 0;
    bool in_field = false;
    for (const char* p = text; *p != '\0'; ++p) {
        const bool separator = std::strchr(separators, *p) != nullptr;
        if (!separator && !in_field) ++n;
        in_field = !separator;
    }
    return n;
}

std::string binding_key(const char* dg, const char* dev, const char* log) {
    std::string key = std::strcmp(dg, "None") == 0 ? "" : dg;
    key.push_back('\0');
    key += dev;
    key.push_back('\0');
    key += log;
    return key;
}

}  // namespace

void config_scanner::take(char* piece, bool ends_line) {
    const int line = line_;
    const int column = column_;
    if (ends_line) {
        ++line_;
        column_ = 1;
    } else {
        // A piece that no newline ends filled the buffer (or ended the file).
        column_ += piece_buffer - 1;
    }

    refused_line refused;
    refused.line = line;
    refused.column = column;
    if (piece[0] == '\0') {
        refused.why = refusal::nul_first;
        scan_.refused.push_back(refused);
        return;
    }
    std::size_t len = std::strlen(piece);
    while (len > 0 && (piece[len - 1] == '\n' || piece[len - 1] == '\r')) piece[--len] = '\0';
    if (len == 0 || piece[0] == '#') return;

    if (field_count(piece) != 4) {
        refused.why = refusal::fields;
        scan_.refused.push_back(refused);
        return;
    }
    char copy[piece_buffer];
    std::memcpy(copy, piece, len + 1);
    ks_tokenize(copy, separators);
    if (ks_ntoken != 4) {
        refused.why = refusal::fields;
        scan_.refused.push_back(refused);
        return;
    }
    for (int i = 0; i < 3; ++i) {
        if (std::strlen(ks_tokens[i]) > field_max) {
            refused.why = refusal::long_field;
            scan_.refused.push_back(refused);
            return;
        }
    }
    bool attached = false;
    if (equal_ignoring_case(ks_tokens[3], "yes")) {
        attached = true;
    } else if (!equal_ignoring_case(ks_tokens[3], "no")) {
        refused.why = refusal::state;
        refused.state = ks_tokens[3];
        scan_.refused.push_back(refused);
        return;
    }

    if (column > 1) scan_.splits.push_back({line, column});
    const std::string key = binding_key(ks_tokens[0], ks_tokens[1], ks_tokens[2]);
    const auto known = bindings_.find(key);
    if (known != bindings_.end()) {
        config_record& rec = scan_.records[known->second];
        scan_.repeats.push_back({rec.line, line});
        rec.state_line = line;
        rec.state = ks_tokens[3];
        rec.attached = attached;
        return;
    }
    config_record rec;
    rec.line = line;
    rec.state_line = line;
    rec.dg = ks_tokens[0];
    rec.dev = ks_tokens[1];
    rec.log = ks_tokens[2];
    rec.state = ks_tokens[3];
    rec.attached = attached;
    bindings_.emplace(key, scan_.records.size());
    scan_.records.push_back(std::move(rec));
}

int scan_config_file(const char* path, config_scan* scan) {
    *scan = config_scan{};
    std::FILE* file = host().fopen(path, "r");
    if (file == nullptr) return -1;

    config_scanner scanner;
    char piece[piece_buffer];
    int err = 0;
    for (;;) {
        // Filled first, so that a newline found in the buffer afterwards is
        // one that fgets read (it stops right behind it).
        std::memset(piece, 'x', sizeof piece);
        errno = 0;
        if (host().fgets(piece, piece_buffer, file) == nullptr) {
            if (std::feof(file) == 0) err = errno != 0 ? errno : EIO;
            break;
        }
        scanner.take(piece, std::memchr(piece, '\n', piece_buffer - 1) != nullptr);
    }
    *scan = scanner.result();
    if (host().fclose(file) != 0 && err == 0) err = errno != 0 ? errno : EIO;
    if (err != 0) {
        errno = err;
        return -1;
    }
    return 0;
}

}  // namespace kestcheck
