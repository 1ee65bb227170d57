// The text forms of the simulated host's state: values written as one word
// (for `kestsim status`, `kestsim dump` and the words a record column holds),
// records split into words, bounded decimal numbers, and errno texts for
// messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kest::sim {

// A text as one word: blanks, controls, bytes beyond ASCII, '%' and every byte
// of specials become %XX (upper-case hex).
std::string escape_text(std::string_view text, std::string_view specials);
// The reverse (either case of hex); false for a malformed escape.
bool unescape_text(std::string_view text, std::string* out);

// Splits a record line at runs of spaces and tabs.
std::vector<std::string> split_fields(std::string_view line);

// A decimal number of digits only, at most max; false otherwise.
bool parse_decimal(std::string_view text, std::uint64_t max, std::uint64_t* value);

// The text of an errno value for messages ("No such file or directory").
std::string error_text(int err);

}  // namespace kest::sim
