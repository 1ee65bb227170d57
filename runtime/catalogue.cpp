#include "runtime/catalogue.h"

#include "host/host.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace kest {
namespace {

// Bounds on what is read from a catalogue file: a line longer than this many
// characters holds no usable translation, message numbers have at most five
// digits, and a file larger than the byte cap is read only up to it.
constexpr std::size_t line_cap = 1024;
constexpr std::size_t max_messages = 99999;
constexpr std::size_t byte_cap = 4u << 20;

struct catalogue_state {
    std::string name;                // the selected catalogue, "" for none
    bool loaded = false;             // the current locale's file has been read
    std::vector<std::string> lines;  // lines[N - 1]: message N, "" for none
};

catalogue_state& state() {
    static catalogue_state s;
    return s;
}

// Reads the catalogue of the current locale into s.lines. A missing locale or
// file leaves it empty; nothing here is an error the user hears about.
void load(catalogue_state& s) {
    s.loaded = true;
    s.lines.clear();
    const std::string locale = catalogue_locale();
    if (locale.empty()) return;
    const std::string path = "/usr/lib/locale/" + locale + "/LC_MESSAGES/" + s.name;
    std::FILE* f = ::host().fopen(path.c_str(), "r");
    if (f == nullptr) return;

    char buf[line_cap + 2];  // the line, its newline and the terminator
    bool in_long_line = false;
    std::size_t total = 0;
    while (s.lines.size() < max_messages && ::host().fgets(buf, sizeof buf, f) != nullptr) {
        std::size_t len = std::strlen(buf);
        const bool complete = len > 0 && buf[len - 1] == '\n';
        if (in_long_line) {
            // The rest of a line already counted as having no translation.
            if (complete) in_long_line = false;
            continue;
        }
        if (!complete && len == sizeof buf - 1) {
            s.lines.emplace_back();
            in_long_line = true;
            continue;
        }
        if (complete) buf[--len] = '\0';
        total += len;
        if (total > byte_cap) break;
        s.lines.push_back(catalogue_unescape(std::string(buf, len)));
    }
    ::host().fclose(f);
}

// The next % directive at or after p: returns 1 and sets dir (p moves past
// it), 0 when there is none, -1 when one is malformed.
int next_directive(const char*& p, std::string_view& dir) {
    p = std::strchr(p, '%');
    if (p == nullptr) return 0;
    const char* start = p++;
    // Positional index, flags, width, precision and length modifiers.
    while (*p != '\0' && std::strchr("0123456789$*.#-+ 'IhlqjztL", *p) != nullptr) ++p;
    if (*p == '\0' || std::strchr("diouxXeEfFgGaAcspnm%CS", *p) == nullptr) return -1;
    ++p;
    dir = std::string_view(start, static_cast<std::size_t>(p - start));
    return 1;
}

}  // namespace

void catalogue_select(const char* name) {
    catalogue_state& s = state();
    s.name = name != nullptr ? name : "";
    s.loaded = false;
    s.lines.clear();
}

void catalogue_forget() {
    catalogue_state& s = state();
    s.loaded = false;
    s.lines.clear();
    s.lines.shrink_to_fit();
}

const char* catalogue_text(const char* number, const char* default_text) {
    catalogue_state& s = state();
    if (s.name.empty() || number == nullptr || default_text == nullptr) return default_text;
    std::size_t n = 0;
    for (const char* d = number; *d >= '0' && *d <= '9' && n <= max_messages; ++d)
        n = n * 10 + static_cast<std::size_t>(*d - '0');
    if (n == 0 || n > max_messages) return default_text;
    if (!s.loaded) {
        // A message may be written with errno still to be read by its caller.
        const int saved = errno;
        load(s);
        errno = saved;
    }
    if (n > s.lines.size()) return default_text;
    const std::string& text = s.lines[n - 1];
    if (text.empty() || !same_conversions(text.c_str(), default_text)) return default_text;
    return text.c_str();
}

std::string catalogue_locale() {
    const char* value = nullptr;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v != nullptr && *v != '\0') {
            value = v;
            break;
        }
    }
    if (value == nullptr) return "";
    const std::string_view name(value);
    // The C locale in any encoding ("C.UTF-8") has no translations.
    const std::string_view language = name.substr(0, name.find_first_of(".@"));
    if (language == "C" || language == "POSIX") return "";
    // The name becomes one directory of a path: it may not leave that place.
    if (name == ".." || name.find('/') != std::string_view::npos) return "";
    return std::string(name);
}

std::string catalogue_unescape(const std::string& line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            const char c = line[i + 1];
            if (c == 'n' || c == 't' || c == '\\') {
                out += c == 'n' ? '\n' : c == 't' ? '\t' : '\\';
                ++i;
                continue;
            }
        }
        out += line[i];
    }
    return out;
}

bool same_conversions(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return false;
    for (;;) {
        std::string_view da;
        std::string_view db;
        const int ra = next_directive(a, da);
        const int rb = next_directive(b, db);
        if (ra < 0 || rb < 0 || ra != rb) return false;
        if (ra == 0) return true;
        if (da != db) return false;
    }
}

}  // namespace kest
