// The reader of the configuration file: every line is a comment, an empty line
// or a record, and anything else refuses the whole file, since a rewrite from a
// list that lacks a line would drop its binding. The quiet pass beside it takes
// each line by the same rules but goes on, for a check that names them all.
#include "logadmin/config_read.h"

#include "logadmin/config_shared.h"

#include "host/host.h"
#include "runtime/file_wrappers.h"
#include "runtime/messages.h"
#include "runtime/tokenize.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr std::size_t field_max = ks_cfgfield - 1;
constexpr const char* separators = " \t";

// Records expected up front at the most, whatever the file's size says.
constexpr std::int64_t max_size_hint = 1 << 20;

// A stdio stream from the host, closed when it goes out of scope.
class stream {
public:
    explicit stream(std::FILE* f) : f_(f) {}
    ~stream() { close(); }
    stream(const stream&) = delete;
    stream& operator=(const stream&) = delete;
    std::FILE* get() const { return f_; }
    void close() {
        if (f_ != nullptr) ks_fclose(f_);
        f_ = nullptr;
    }

private:
    std::FILE* f_;
};

bool equal_ignoring_case(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const int ca = std::tolower(static_cast<unsigned char>(*a));
        const int cb = std::tolower(static_cast<unsigned char>(*b));
        if (ca != cb) return false;
        if (ca == '\0') return true;
    }
}

// The fields the tokenizer would find, counted without it: it complains on
// standard error of a piece with more fields than it holds, and a quiet pass
// refuses such a piece for its count alone.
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

void refuse_line(const char* number_and_text, const char* line) {
    zr_iprintf(stderr, MM_ERROR, number_and_text, line, ks_config_path);
}

enum class noise { tokenizer, quiet };

// Takes a piece as the reader got it, cutting its newline and carriage
// returns off in place so that a refusal shows the line's own text. A record
// line is split on copy, which holds the fields the answer points to.
ks_config_line take_line(char* line, char (&copy)[ks_config_piece], noise tokenizer) {
    ks_config_line taken;
    taken.text = line;
    // A first byte of NUL is no empty line: the line's text is lost to the
    // reader, and taking it as empty would let the next rewrite drop the
    // binding it held. A NUL later on ends the line's text.
    if (line[0] == '\0') {
        taken.verdict = ks_line_verdict::nul_first;
        return taken;
    }
    std::size_t len = std::strlen(line);
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
    if (len == 0 || line[0] == '#') return taken;

    if (tokenizer == noise::quiet && field_count(line) != 4) {
        taken.verdict = ks_line_verdict::wrong_fields;
        return taken;
    }
    std::memcpy(copy, line, len + 1);
    ks_tokenize(copy, separators);
    if (ks_ntoken != 4) {
        taken.verdict = ks_line_verdict::wrong_fields;
        return taken;
    }
    for (int i = 0; i < 3; ++i) {
        if (std::strlen(ks_tokens[i]) > field_max) {
            taken.verdict = ks_line_verdict::long_field;
            return taken;
        }
    }
    for (int i = 0; i < 4; ++i) taken.fields[i] = ks_tokens[i];
    if (equal_ignoring_case(ks_tokens[3], "no")) {
        taken.attached = false;
    } else if (equal_ignoring_case(ks_tokens[3], "yes")) {
        taken.attached = true;
    } else {
        taken.verdict = ks_line_verdict::wrong_state;
        return taken;
    }
    taken.verdict = ks_line_verdict::record;
    return taken;
}

// The next piece of the file; false at its end or when a read failed (err
// then says why). ends_line tells whether a newline ended the piece, which
// strlen cannot tell of a piece that holds a NUL.
bool next_piece(std::FILE* file, char (&piece)[ks_config_piece], bool* ends_line, int* err) {
    // Filled first, so that a newline found in the buffer afterwards is one
    // that fgets read (it stops right behind it).
    std::memset(piece, 'x', sizeof piece);
    errno = 0;
    *err = 0;
    if (host().fgets(piece, ks_config_piece, file) == nullptr) {
        // A read that fails without reaching the end must not pass for the
        // end: a list would lack the records behind it, and the next rewrite
        // would drop them from the file.
        if (std::feof(file) == 0) *err = errno != 0 ? errno : EIO;
        return false;
    }
    *ends_line = std::memchr(piece, '\n', ks_config_piece - 1) != nullptr;
    return true;
}

}  // namespace

int ks_config_read() {
    ks_config_free();

    std::int64_t size = 0;
    const ks_presence config = ks_config_presence(ks_config_path, &size);
    if (config == ks_presence::unknown) {
        zr_iprintf(stderr, MM_ERROR, ":2692:Cannot open file %s\n", ks_config_path);
        return 1;
    }
    if (config == ks_presence::absent) {
        // A backup without its file is what a rewrite of the earlier kind
        // leaves when it stops between removing the file and making it
        // afresh. The bindings are in the backup: starting from an empty list
        // would lose them, so the administrator puts the file back by hand.
        if (ks_config_presence(ks_config_bak_path) != ks_presence::absent) {
            zr_iprintf(stderr, MM_ERROR, ":2692:Cannot open file %s\n", ks_config_path);
            return 1;
        }
        return 0;
    }

    stream file(ks_fopen(ks_config_path, "r"));
    if (file.get() == nullptr) return 1;
    // Record lines as the file is written are some 70 characters long. The
    // size says nothing certain, though (a sparse file is large and holds no
    // record), so the hint is bounded: a longer list still grows as it is read.
    ks_config_expect(static_cast<std::size_t>(std::clamp<std::int64_t>(size / 64, 0, max_size_hint)));

    char line[ks_config_piece];
    char copy[ks_config_piece];
    for (;;) {
        bool ends_line = false;
        int err = 0;
        if (!next_piece(file.get(), line, &ends_line, &err)) {
            if (err != 0) {
                file.close();
                zr_iprintf(stderr, MM_ERROR, ":2694:Problem reading file %s: %s\n",
                           ks_config_path, std::strerror(err));
                ks_config_free();
                return 1;
            }
            break;
        }
        const ks_config_line taken = take_line(line, copy, noise::tokenizer);
        if (taken.verdict == ks_line_verdict::skipped) continue;
        // A record that cannot be held fails the whole read: going on would
        // let the next rewrite drop it from the file.
        if (taken.verdict == ks_line_verdict::record &&
            ks_config_add(taken.fields[0], taken.fields[1], taken.fields[2], taken.attached ? 1 : 0) !=
                nullptr) {
            continue;
        }
        file.close();
        switch (taken.verdict) {
            case ks_line_verdict::wrong_fields:
            case ks_line_verdict::long_field:
            case ks_line_verdict::nul_first:
                refuse_line(":2660:Line %s in %s is invalid\n", line);
                break;
            case ks_line_verdict::wrong_state:
                refuse_line(":2661:Line %s in %s is invalid\n", line);
                break;
            case ks_line_verdict::record:  // the allocator has said why
            case ks_line_verdict::skipped:
                break;
        }
        ks_config_free();
        return 1;
    }
    file.close();
    ks_config_settled();
    return 0;
}

int ks_config_scan(const char* path, const std::function<void(const ks_config_line&)>& take) {
    const auto closer = [](std::FILE* f) { host().fclose(f); };
    std::unique_ptr<std::FILE, decltype(closer)> file(host().fopen(path, "r"), closer);
    if (file == nullptr) return -1;
    char piece[ks_config_piece];
    char copy[ks_config_piece];
    int err = 0;
    bool ends_line = false;
    while (next_piece(file.get(), piece, &ends_line, &err)) {
        ks_config_line taken = take_line(piece, copy, noise::quiet);
        taken.ends_line = ends_line;
        take(taken);
    }
    if (host().fclose(file.release()) != 0 && err == 0) err = errno != 0 ? errno : EIO;
    if (err != 0) {
        errno = err;
        return -1;
    }
    return 0;
}
