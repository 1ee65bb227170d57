// The bounded formatter for 64-bit values and the size parsers.
#include "runtime/zr_format.h"

#include "runtime/messages.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// Where zr_sprintf answers when the caller gives no buffer.
char zr_sprintf_result[32];

[[noreturn]] void format_fault(const char* message, const char* format) {
    zr_iprintf(stderr, MM_NOSTD, message, format != nullptr ? format : "(null)");
    std::abort();
}

struct value_format {
    std::uint64_t width = 0;
    bool zero_pad = false;
    char conversion = 0;  // 'd', 'x' or 'y'
};

// "%" [width] [d|x|y] (O|V), nothing after. A width beyond any buffer is kept
// at a value that is still beyond it.
bool parse_value_format(const char* f, value_format& out) {
    if (f == nullptr || *f != '%') return false;
    ++f;
    if (*f == '0') out.zero_pad = true;
    for (; *f >= '0' && *f <= '9'; ++f) {
        if (out.width < (1ull << 40)) out.width = out.width * 10 + static_cast<unsigned>(*f - '0');
    }
    if (*f == 'd' || *f == 'x' || *f == 'y') out.conversion = *f++;
    if (*f != 'O' && *f != 'V') return false;
    if (out.conversion == 0) out.conversion = *f == 'O' ? 'd' : 'y';
    ++f;
    return *f == '\0';
}

// Lays the text down from its right end; with no end it only counts, so
// that the size is known before anything is written.
struct right_writer {
    char* end = nullptr;
    bool grouped = false;  // the y conversion's blank before the ninth position
    std::uint64_t count = 0;

    void put(char c) {
        if (end != nullptr) *--end = c;
        ++count;
        if (grouped && count == 8) {
            if (end != nullptr) *--end = ' ';
            ++count;
        }
    }
};

// The whole text (digits, y blank, padding, sign); returns its length.
std::uint64_t render(right_writer& w, const value_format& vf, std::int64_t value) {
    const bool negative = vf.conversion == 'd' && value < 0;
    const auto as_unsigned = static_cast<std::uint64_t>(value);
    std::uint64_t mag = negative ? 0 - as_unsigned : as_unsigned;
    const unsigned base = vf.conversion == 'd' ? 10 : 16;
    w.grouped = vf.conversion == 'y';
    do {
        w.put("0123456789abcdef"[mag % base]);
        mag /= base;
    } while (mag != 0);
    while (w.count < vf.width) w.put(vf.zero_pad ? '0' : ' ');
    if (negative) {
        if (w.end != nullptr) *--w.end = '-';
        return w.count + 1;
    }
    return w.count;
}

bool power_of_two(int unit) { return unit > 0 && unit == (1 << zr_log2(unit)); }

const char* skip_space(const char* p) {
    while (*p != '\0' && std::strchr(" \t\n\v\f\r", *p) != nullptr) ++p;
    return p;
}

// The sign in front of a number; a second one is refused, since the C
// library's conversion would take it as negating the number.
bool read_sign(const char*& p, int* sign) {
    p = skip_space(p);
    if (*p == '+' || *p == '-') {
        *sign = *p == '+' ? 1 : -1;
        ++p;
    }
    const char* q = skip_space(p);
    return *q != '+' && *q != '-';
}

// The scale of a unit letter as a power of two; -1 for no letter, -2 for a
// letter not allowed here.
int unit_scale(char c, bool allow_t) {
    switch (c) {
        case '\0': return -1;
        case 'b': case 'B': return 9;
        case 'k': case 'K': return 10;
        case 'm': case 'M': return 20;
        case 'g': case 'G': return 30;
        case 't': case 'T': return allow_t ? 40 : -2;
        default: return -2;
    }
}

// After the number: blanks, an optional unit letter, blanks, the end. Sets
// the scale (log2 of bytes per counted unit); false for anything else.
bool read_unit(const char* p, int default_unit, bool allow_t, int& scale) {
    p = skip_space(p);
    const int s = unit_scale(*p, allow_t);
    if (s == -2) return false;
    if (s == -1) {
        scale = zr_log2(default_unit);
        return true;
    }
    if (*skip_space(p + 1) != '\0') return false;
    scale = s;
    return true;
}

}  // namespace

char* zr_sprintf(char* buffer, unsigned size, const char* format, ...) {
    value_format vf;
    if (!parse_value_format(format, vf))
        format_fault(":0029:libzrfs(zr_sprintf): bad format string '%s'\n", format);
    std::va_list args;
    va_start(args, format);
    const std::int64_t value = va_arg(args, std::int64_t);
    va_end(args);

    char* target = buffer != nullptr ? buffer : zr_sprintf_result;
    const std::uint64_t room = buffer != nullptr ? size : sizeof zr_sprintf_result;
    right_writer counter;
    // The width alone may already exceed the target; no need to count further.
    if (vf.width >= room || render(counter, vf, value) + 1 > room)
        format_fault(":0028:libzrfs(zr_sprintf): buffer to small for format string '%s'\n",
                     format);

    right_writer writer;
    writer.end = target + (room - 1);
    *writer.end = '\0';
    const std::uint64_t len = render(writer, vf, value);
    if (buffer == nullptr) return writer.end;
    std::memmove(buffer, writer.end, len + 1);
    return buffer;
}

int zr_strtozroff(const char* text, int result_unit, int default_unit, std::int64_t* result,
                  int* sign) {
    std::int64_t unused_result;
    int unused_sign;
    if (result == nullptr) result = &unused_result;
    if (sign == nullptr) sign = &unused_sign;
    *sign = 0;
    *result = 0;
    if (!power_of_two(result_unit) || !power_of_two(default_unit) || text == nullptr)
        return EINVAL;
    const char* p = text;
    if (!read_sign(p, sign)) return EINVAL;
    errno = 0;
    char* end = nullptr;
    const std::uint64_t number = zr_strtoul(p, &end, 0);
    if (errno != 0) return errno;
    if (end == p) return EINVAL;
    int scale = 0;
    if (!read_unit(end, default_unit, true, scale)) return EINVAL;

    // Shifts stay below 64: scales are at most 2^40 and units at least 1.
    const int shift = scale - zr_log2(result_unit);
    std::uint64_t value = 0;
    bool exact = false;
    if (shift >= 0) {
        value = number << shift;
        exact = (value >> shift) == number;
    } else {
        value = number >> -shift;
        exact = (value << -shift) == number;
    }
    *result = static_cast<std::int64_t>(value);
    // A magnitude beyond the signed 64-bit range does not fit either.
    if (!exact || value > static_cast<std::uint64_t>(INT64_MAX)) return EDOM;
    return 0;
}

int zr_strtozr_u32_t(const char* text, int result_unit, int default_unit, std::uint32_t* result,
                     int* sign) {
    std::uint32_t unused_result;
    int unused_sign;
    if (result == nullptr) result = &unused_result;
    if (sign == nullptr) sign = &unused_sign;
    *sign = 0;
    *result = 0;
    if (!power_of_two(result_unit) || !power_of_two(default_unit) || text == nullptr)
        return EINVAL;
    const char* p = text;
    if (!read_sign(p, sign)) return EINVAL;
    // Decimal digits only, and no digits count as 0; a number past the int
    // range is refused with ERANGE rather than wrapped.
    errno = 0;
    std::uint64_t number = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (number <= static_cast<std::uint64_t>(INT_MAX))
            number = number * 10 + static_cast<unsigned>(*p - '0');
    }
    if (number > static_cast<std::uint64_t>(INT_MAX)) errno = ERANGE;
    if (errno != 0) return errno;
    int scale = 0;
    if (!read_unit(p, default_unit, false, scale)) return EINVAL;

    // Scales are at most 2^30 and the number below 2^31: no shift overflows
    // 64 bits, so a result too large for 32 bits is seen and refused.
    const int shift = scale - zr_log2(result_unit);
    std::uint64_t value = 0;
    if (shift >= 0) {
        value = number << shift;
        if (value > UINT32_MAX) return EDOM;
    } else {
        value = number >> -shift;
        if ((value << -shift) != number) return EDOM;
    }
    *result = static_cast<std::uint32_t>(value);
    return 0;
}

int zr_log2(int value) {
    // A negative value has no meaningful logarithm; it answers -1, which no
    // power-of-two test accepts.
    if (value < 0) return -1;
    int n = 0;
    while (value > 1) {
        value >>= 1;
        ++n;
    }
    return n;
}

unsigned long long zr_strtoul(const char* text, char** end, int base) {
    if (text == nullptr) {
        if (end != nullptr) *end = nullptr;
        errno = EINVAL;
        return 0;
    }
    return std::strtoull(text, end, base);
}
