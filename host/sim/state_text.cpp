/*
 * Turns arbitrary bytes into single words and back, and cuts lines into such words. Escaping
 * encodes blanks and '%', so an escaped text passes through split_fields as one field and
 * unescape_text restores its exact bytes. An empty text escapes to nothing, so split_fields yields
 * no field for it. unescape_text and parse_decimal write their output only on success.
 */
#include "host/sim/state_text.h"

#include <cstring>

namespace kest::sim {

std::string error_text(int err) { return std::strerror(err); }

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string escape_text(std::string_view text, std::string_view specials) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Unsigned, because a negative char would give a negative index into digits below.
        const auto c = static_cast<unsigned char>(ch);
        if (c > ' ' && c < 0x7f && c != '%' && specials.find(ch) == std::string_view::npos) {
            out += ch;
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xf];
        }
    }
    return out;
}

bool unescape_text(std::string_view text, std::string* out) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            result += text[i];
            continue;
        }
        // Both hex digits must lie inside the text: for "%4", i + 2 is 2 and so is the size, so it
        // is refused.
        if (i + 2 >= text.size()) return false;
        const int hi = hex_value(text[i + 1]);
        const int lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        result += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    *out = std::move(result);
    return true;
}

std::vector<std::string> split_fields(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) fields.emplace_back(line.substr(start, i - start));
    }
    return fields;
}

bool parse_decimal(std::string_view text, std::uint64_t max, std::uint64_t* value) {
    if (text.empty()) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so v cannot overflow, and digit > max comes first to keep max
        // - digit from wrapping. With max 255 and v 25, digit 5 passes (250 / 10 is 25) and digit
        // 6 fails (249 / 10 is 24).
        if (digit > max || v > (max - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

}  // namespace kest::sim
