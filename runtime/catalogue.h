// The message catalogue behind zr_iprintf and zr_gettxt: a text file per
// locale, /usr/lib/locale/<locale>/LC_MESSAGES/<catalogue>, line N holding the
// translation of message N, read through the host once per process.
#pragma once

#include <string>

namespace kest {

// Selects the catalogue searched for numbered formats; until a catalogue is
// selected every lookup answers the default text.
void catalogue_select(const char* name);

// The translation of message number (the digits of a catalogue head) when the
// catalogue of the current locale has one whose conversion specifications are
// those of default_text; default_text otherwise. The answer stays valid until
// catalogue_forget().
const char* catalogue_text(const char* number, const char* default_text);

// Drops what was loaded, so that the next lookup reads the catalogue again.
void catalogue_forget();

// The locale whose catalogue is searched (LC_ALL, LC_MESSAGES, LANG: the first
// that is set and not empty), or "" when there is none to search: no locale,
// "C" or "POSIX" (in any encoding), or a name that cannot be used inside a
// path ("..", or one holding "/").
std::string catalogue_locale();

// The catalogue text of a line: \n, \t and \\ stand for a newline, a tab and a
// backslash; any other backslash is kept as it is.
std::string catalogue_unescape(const std::string& line);

// True when both formats have the same sequence of conversion specifications
// (every % directive, %% included, compared character for character) and
// neither has a malformed one: only then may one stand for the other with the
// same arguments.
bool same_conversions(const char* a, const char* b);

}  // namespace kest
