// How the reader of the configuration file takes it, offered to a caller that
// must see every line the way the commands see it, but go on where they stop:
// the commands refuse the whole file at its first bad line, while a check of
// the file wants each such line named in one pass.
#pragma once

#include <functional>

// The reader takes a line in pieces of at most this many characters, the
// terminator included; a longer line is taken as several.
inline constexpr int ks_config_piece = 256;

// What the reader makes of one piece.
enum class ks_line_verdict {
    skipped,       // a comment or an empty line
    record,        // four fields, the fourth yes or no
    wrong_fields,  // not four fields (message 2660)
    long_field,    // a field longer than a record holds (message 2660)
    nul_first,     // the piece begins with a NUL byte (message 2660)
    wrong_state,   // the fourth field is neither yes nor no (message 2661)
};

struct ks_config_line {
    const char* text = nullptr;  // the piece, its newline and carriage returns cut off
    bool ends_line = false;      // a newline ended it; else it filled the buffer or ended the file
    ks_line_verdict verdict = ks_line_verdict::skipped;
    // record and wrong_state: the four fields, valid during the call only.
    const char* fields[4] = {nullptr, nullptr, nullptr, nullptr};
    bool attached = false;  // record: the fourth field says yes
};

// Reads the file at path through the host, read-only, piece by piece as
// ks_config_read does, and hands each piece with the reader's verdict to
// take, going on past the pieces the reader refuses. It builds no list and
// writes no message. 0 once the whole file was read; -1 with errno when it
// cannot be opened or a read fails before its end.
int ks_config_scan(const char* path, const std::function<void(const ks_config_line&)>& take);
