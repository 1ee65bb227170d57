// The journal R/.sim/journal: one line per event (a device request, a run of a
// substitute tool), appended under a lock so that concurrent processes never
// interleave within a line. Tests assert on it; a human reads it.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kest::sim {

class sim_root;

// Appends line (a newline is added; newlines inside it become spaces). Never
// counted as a host call. False with errno when the journal cannot be written.
bool journal_append(const sim_root& root, std::string_view line);

// A "name=value" field of a journal line. Values are written without spaces:
// a blank or control character in value becomes '?'; an empty value gives
// "name=" alone.
std::string journal_field(std::string_view name, std::string_view value);

// Appends the run of a substitute tool: "run PATH ARG..." with PATH argv[0] as
// the caller named it; blanks inside a word become '?' as in journal_field.
bool journal_run(const sim_root& root, int argc, char** argv);

// The journal's lines (empty when nothing has been journaled); a journal
// larger than the host reads whole (max_text_file_bytes) is refused.
bool journal_lines(const sim_root& root, std::vector<std::string>* lines, std::string* error);

// Copies the journal to out, each line ending in a newline, whatever its size.
bool journal_print(const sim_root& root, std::FILE* out, std::string* error);

}  // namespace kest::sim
