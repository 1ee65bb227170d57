// The message layer: the label and severity head of a message, the
// catalogue number in front of its default text, and the routines that write
// a message to a stream or format it into a buffer.
#include "runtime/messages.h"

#include "runtime/catalogue.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <new>
#include <string>

const char* zr_cmd_name = nullptr;
const char* zr_msg_prefix = "";
char fs_errbuf[fs_errbuf_size];

namespace {

// "UX:zrfs <command>", the head of every standard-form message; empty until
// zr_i18n_setup has run. A command name too long for it is cut.
char zr_label[80];

// The severity word of a message, or null for a severity this layer does not
// know (the message then carries the label alone).
const char* severity_word(long flags) {
    switch (flags & 0xff) {
        case MM_ERROR: return "ERROR";
        case MM_HALT: return "HALT";
        case MM_WARNING: return "WARNING";
        case MM_INFO: return "INFO";
        default: return nullptr;
    }
}

// Appends format, filled with args, to out; false when the C library refuses
// the format.
bool append_formatted(std::string& out, const char* format, std::va_list args) {
    char small[512];
    std::va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return false;
    const auto len = static_cast<std::size_t>(n);
    if (len < sizeof small) {
        out.append(small, len);
        return true;
    }
    const std::size_t at = out.size();
    out.resize(at + len + 1);
    va_copy(copy, args);
    std::vsnprintf(out.data() + at, len + 1, format, copy);
    va_end(copy);
    out.resize(at + len);
    return true;
}

// Errno as it was when a message routine was entered: writing the message
// must not change what the caller reads afterwards.
class errno_keeper {
public:
    errno_keeper() : saved_(errno) {}
    ~errno_keeper() { errno = saved_; }
    errno_keeper(const errno_keeper&) = delete;
    errno_keeper& operator=(const errno_keeper&) = delete;

private:
    int saved_;
};

}  // namespace

int zr_i18n_setup(const char* argv0) {
    const char* name = argv0 != nullptr ? argv0 : "";
    if (const char* slash = std::strrchr(name, '/')) name = slash + 1;
    zr_cmd_name = name;
    std::snprintf(zr_label, sizeof zr_label, "UX:zrfs %s", name);
    std::setlocale(LC_ALL, "");
    kest::catalogue_select("uxzrfs");
    return 0;
}

int zr_iprintf(std::FILE* stream, long flags, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int n = zr_viprintf(stream, flags, format, args);
    va_end(args);
    return n;
}

int zr_viprintf(std::FILE* stream, long flags, const char* format, std::va_list args) {
    if (stream == nullptr || format == nullptr) return -1;
    errno_keeper keep;
    char number[6];
    const char* text = format;
    zr_parse_format(format, number, &text);
    std::va_list spare;
    va_copy(spare, args);
    try {
        if ((flags & MM_NOGET) == 0) text = kest::catalogue_text(number, text);
        std::string out;
        if ((flags & MM_NOSTD) == 0) {
            if (zr_label[0] != '\0') {
                out += zr_label;
                out += ": ";
            }
            if (const char* word = severity_word(flags)) {
                out += word;
                out += ": ";
            }
        }
        const bool formatted = append_formatted(out, text, args);
        va_end(spare);
        if (!formatted) return -1;
        // One write for the whole message, so that it is not interleaved.
        if (std::fwrite(out.data(), 1, out.size(), stream) != out.size()) return -1;
        return static_cast<int>(out.size());
    } catch (const std::bad_alloc&) {
        // Without memory for the whole message (or the catalogue), its parts
        // go out one after the other; nothing is lost and nothing is thrown
        // at the caller.
        int n = 0;
        if ((flags & MM_NOSTD) == 0) {
            if (zr_label[0] != '\0') n += std::fprintf(stream, "%s: ", zr_label);
            if (const char* word = severity_word(flags)) n += std::fprintf(stream, "%s: ", word);
        }
        const int body = std::vfprintf(stream, text, spare);
        va_end(spare);
        return body < 0 ? -1 : n + body;
    }
}

const char* zr_parse_format(const char* format, char number[6], const char** text) {
    char scratch[6];
    if (number == nullptr) number = scratch;
    number[0] = '0';
    number[1] = '\0';
    if (text != nullptr) *text = format;
    if (format == nullptr || format[0] != ':' || format[1] == '\0') return format;
    int n = 0;
    while (n < 5 && format[1 + n] >= '0' && format[1 + n] <= '9') {
        number[n] = format[1 + n];
        ++n;
    }
    if (n > 0 && format[1 + n] == ':') {
        number[n] = '\0';
        if (text != nullptr) *text = format + 2 + n;
        return format + 1 + n;
    }
    number[0] = '0';
    number[1] = '\0';
    return format;
}

char* fs_err_fmt(char* buffer, const char* format, ...) {
    if (format == nullptr) return buffer;
    // Only a catalogue head is taken off, so that the kept text and the text
    // on standard error are always filled from the same arguments.
    char number[6];
    const char* text = format;
    zr_parse_format(format, number, &text);
    std::va_list args;
    va_start(args, format);
    if (buffer != nullptr) {
        std::va_list copy;
        va_copy(copy, args);
        std::vsnprintf(buffer, fs_errbuf_size, text, copy);
        va_end(copy);
    }
    zr_viprintf(stderr, MM_ERROR, format, args);
    va_end(args);
    return buffer;
}

const char* zr_gettxt(const char* format) {
    char number[6];
    const char* text = format;
    zr_parse_format(format, number, &text);
    // A catalogue that cannot be loaded for want of memory has no text: the
    // default stands.
    try {
        return kest::catalogue_text(number, text);
    } catch (const std::bad_alloc&) {
        return text;
    }
}

int zr_vsniprintf(char* buffer, int size, long flags, const char* format, std::va_list args) {
    if (format == nullptr) return -1;
    errno_keeper keep;
    const char* text = zr_gettxt(format);
    // The output never passes size characters, terminator included.
    const std::size_t room = buffer != nullptr && size > 0 ? static_cast<std::size_t>(size) : 0;
    std::size_t used = 0;
    if (room > 0 && (flags & MM_NOSTD) == 0 && zr_cmd_name != nullptr) {
        const int head = std::snprintf(buffer, room, "zrfs %s: ", zr_cmd_name);
        if (head > 0) used = std::min(static_cast<std::size_t>(head), room - 1);
    }
    if (room == 0) return std::vsnprintf(nullptr, 0, text, args);
    return std::vsnprintf(buffer + used, room - used, text, args);
}

int zr_sniprintf(char* buffer, int size, long flags, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int n = zr_vsniprintf(buffer, size, flags, format, args);
    va_end(args);
    return n;
}
