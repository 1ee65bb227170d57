/*
 * Writes events as single lines to one shared file and reads them back, either whole as a list or
 * streamed to an output. journal_run builds its words with append_word, as journal_field does, and
 * hands the line to journal_append, which does the writing under an exclusive lock. The readers
 * take no lock, so they may meet a last line that is still incomplete.
 */
#include "host/sim/journal.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "host/sim/sim_root.h"
#include "host/sim/state_text.h"
#include "host/sim/text_files.h"
#include "host/sim/unique_fd.h"

namespace kest::sim {

bool journal_append(const sim_root& root, std::string_view line) {
    std::string text(line);
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    text += '\n';
    std::string path = root.state_path(journal_file);
    // Opened afresh for each line: the lock belongs to this open file, so threads of one process
    // exclude each other too.
    unique_fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.valid()) return false;
    while (::flock(fd.get(), LOCK_EX) != 0) {
        // A signal may interrupt the wait for the lock; only other errors give up.
        if (errno != EINTR) return false;
    }
    return write_all(fd.get(), text);  // the lock goes with the descriptor
}

namespace {

void append_word(std::string* line, std::string_view word) {
    for (char c : word) {
        // Compared as unsigned, since with a signed char the bytes above 0x7f would be negative
        // and turn into '?'.
        unsigned char u = static_cast<unsigned char>(c);
        *line += u <= ' ' || u == 0x7f ? '?' : c;
    }
}

}  // namespace

std::string journal_field(std::string_view name, std::string_view value) {
    std::string field(name);
    field += '=';
    append_word(&field, value);
    return field;
}

bool journal_run(const sim_root& root, int argc, char** argv) {
    std::string line = "run";
    for (int i = 0; i < argc; ++i) {
        line += ' ';
        append_word(&line, argv[i] != nullptr ? argv[i] : "");
    }
    return journal_append(root, line);
}

bool journal_lines(const sim_root& root, std::vector<std::string>* lines, std::string* error) {
    lines->clear();
    std::string text;
    if (!read_text_file(root.state_path(journal_file), &text, error, true)) return false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without its newline is still returned: "a\nb" gives a and b, while "a\n"
        // gives just a.
        if (end == std::string::npos) end = text.size();
        lines->emplace_back(text, start, end - start);
        start = end + 1;
    }
    return true;
}

bool journal_print(const sim_root& root, std::FILE* out, std::string* error) {
    const std::string path = root.state_path(journal_file);
    unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT) return true;
        *error = "cannot open " + path + ": " + error_text(errno);
        return false;
    }
    char buf[8192];
    // Starts as a newline so that an empty journal prints nothing at all.
    char last = '\n';
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = "cannot read " + path + ": " + error_text(errno);
            return false;
        }
        if (n == 0) break;
        if (std::fwrite(buf, 1, static_cast<std::size_t>(n), out) != static_cast<std::size_t>(n)) {
            *error = "cannot write the journal out: " + error_text(errno);
            return false;
        }
        last = buf[n - 1];
    }
    // A line being appended meanwhile is shown as far as it goes.
    if (last != '\n') std::fputc('\n', out);
    return true;
}

}  // namespace kest::sim
