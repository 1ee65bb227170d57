// Catalogue messages: every text a user sees is written through zr_iprintf as
// "UX:zrfs <command>: <SEVERITY>: <text>", the text looked up by its number in
// the catalogue "uxzrfs" of the current locale, falling back to the default text
// that follows the number in the format (":2660:Line %s in %s is invalid\n").
#pragma once

#include <cstdarg>
#include <cstdio>

// Message flags: the low bits are the severity.
inline constexpr long MM_ERROR = 0;
inline constexpr long MM_HALT = 1;
inline constexpr long MM_WARNING = 2;
inline constexpr long MM_INFO = 3;
inline constexpr long MM_NOSTD = 0x100;  // the text alone: no label, no severity
// No catalogue lookup. The messages this system adds to the catalogue's texts
// (refusals of names too long for their fields, damaged images) carry it, so
// that a platform catalogue holding another text under the same number cannot
// stand in for them.
inline constexpr long MM_NOGET = 0x200;

// The command's base name (points into argv[0]); null before zr_i18n_setup.
extern const char* zr_cmd_name;
// Text put behind the number of the file-system library's messages.
extern const char* zr_msg_prefix;
// The text of the file-system library's last message.
inline constexpr int fs_errbuf_size = 1104;
extern char fs_errbuf[fs_errbuf_size];

// Sets zr_cmd_name and the label "UX:zrfs <name>" (cut to 79 characters),
// takes the locale from the environment and selects the catalogue "uxzrfs".
int zr_i18n_setup(const char* argv0);

// Writes "<label>: <SEVERITY>: <text>" (the text alone with MM_NOSTD) in one
// write; the text is the catalogue's translation unless MM_NOGET, or the
// default text. A translation is used only when its % directives are exactly
// those of the default text. Returns the bytes written, or -1. Errno is kept.
int zr_iprintf(std::FILE* stream, long flags, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int zr_viprintf(std::FILE* stream, long flags, const char* format, std::va_list args)
    __attribute__((format(printf, 3, 0)));

// Splits ":NNNNN:" off a catalogue format: number receives the digits (or "0"),
// text the text behind the head (or the whole format).
const char* zr_parse_format(const char* format, char number[6], const char** text);

// Keeps the text (catalogue head removed, at most fs_errbuf_size - 1
// characters) in buffer, which holds fs_errbuf_size characters, and writes the
// message to standard error as an error. Returns buffer.
char* fs_err_fmt(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The translation of a catalogue format's text, or its default text (the
// whole format when it has no catalogue head).
const char* zr_gettxt(const char* format);

// Formats "zrfs <name>: " (unless MM_NOSTD or before setup) and the text into
// buffer, never more than size characters with the terminator. Returns the
// length the text alone has, as snprintf counts it, even when it was cut.
int zr_vsniprintf(char* buffer, int size, long flags, const char* format, std::va_list args)
    __attribute__((format(printf, 4, 0)));
int zr_sniprintf(char* buffer, int size, long flags, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
