// The reader of the configuration file: every line is a comment, an empty line
// or a record, and anything else refuses the whole file, since a rewrite from a
// list that lacks a line would drop its binding.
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

namespace {

constexpr std::size_t field_max = ks_cfgfield - 1;

// The reader takes a line in pieces of at most this many characters.
constexpr int line_buffer_size = 256;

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

void refuse_line(const char* number_and_text, const char* line) {
    zr_iprintf(stderr, MM_ERROR, number_and_text, line, ks_config_path);
}

// What became of one line of the file.
enum class line_verdict {
    taken,         // a comment, an empty line, or a record now in the list
    wrong_fields,  // not four fields, or one too long for a record
    wrong_state,   // the fourth field is neither yes nor no
    not_held,      // the record could not be made (the allocator said so)
};

// Takes a line as the reader got it, cutting its newline and carriage
// returns off in place so that a refusal shows the line's own text. Record
// lines are split on a copy and added to the list.
line_verdict take_line(char* line) {
    // A first byte of NUL is no empty line: the line's text is lost to the
    // reader, and taking it as empty would let the next rewrite drop the
    // binding it held. A NUL later on ends the line's text.
    if (line[0] == '\0') return line_verdict::wrong_fields;
    std::size_t len = std::strlen(line);
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
    if (len == 0 || line[0] == '#') return line_verdict::taken;

    char copy[line_buffer_size];
    std::memcpy(copy, line, len + 1);
    ks_tokenize(copy, " \t");
    bool fits = ks_ntoken == 4;
    for (int i = 0; fits && i < 3; ++i) fits = std::strlen(ks_tokens[i]) <= field_max;
    if (!fits) return line_verdict::wrong_fields;
    int attached = 0;
    if (equal_ignoring_case(ks_tokens[3], "no")) {
        attached = 0;
    } else if (equal_ignoring_case(ks_tokens[3], "yes")) {
        attached = 1;
    } else {
        return line_verdict::wrong_state;
    }
    // A record that cannot be held fails the whole read: going on would let
    // the next rewrite drop it from the file.
    if (ks_config_add(ks_tokens[0], ks_tokens[1], ks_tokens[2], attached) == nullptr) {
        return line_verdict::not_held;
    }
    return line_verdict::taken;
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

    char line[line_buffer_size];
    for (;;) {
        errno = 0;
        if (host().fgets(line, line_buffer_size, file.get()) == nullptr) {
            // A read that fails without reaching the end must not pass for
            // the end: the list would lack the records behind it, and the next
            // rewrite would drop them from the file.
            if (std::feof(file.get()) == 0) {
                const int err = errno != 0 ? errno : EIO;
                file.close();
                zr_iprintf(stderr, MM_ERROR, ":2694:Problem reading file %s: %s\n",
                           ks_config_path, std::strerror(err));
                ks_config_free();
                return 1;
            }
            break;
        }
        const line_verdict verdict = take_line(line);
        if (verdict == line_verdict::taken) continue;
        file.close();
        if (verdict == line_verdict::wrong_fields) {
            refuse_line(":2660:Line %s in %s is invalid\n", line);
        } else if (verdict == line_verdict::wrong_state) {
            refuse_line(":2661:Line %s in %s is invalid\n", line);
        }
        ks_config_free();
        return 1;
    }
    file.close();
    ks_config_settled();
    return 0;
}

