/*
 * Turns argv into a command_line, or into one line of text saying why it cannot be. Options are
 * read first, then the verb is looked up in a constant table, whose row decides how many operands
 * are allowed and how each is converted. The same table produces the usage text and answers
 * is_query, so a new verb starts with a row there. The result is filled in step by step, so after
 * a usage error it may be partly set.
 */
#include "tools/zrfsdump/command_line.h"

#include <getopt.h>

#include <array>
#include <charconv>
#include <limits>
#include <span>
#include <system_error>

namespace zrfsdump {
namespace {

// Operands a row does not name stay empty views, and the first empty one ends the list.
struct verb_form {
    std::string_view name;
    // Operand names as the usage text shows them; the last one may be left
    // out when optional_last is set.
    std::array<std::string_view, 4> operands;
    bool optional_last;
    // cat writes the file's bytes, which have no JSON form.
    bool json = true;
    bool query = false;

    // The bound on the array's size is needed for map, whose four names leave no empty entry to
    // stop at.
    std::size_t operand_count() const {
        std::size_t n = 0;
        while (n < operands.size() && !operands[n].empty()) ++n;
        return n;
    }
};

// Rows are filled by position, so a query must spell out json as true to reach the query flag
// behind it. The operand names are more than labels: take_operand picks the conversion by them,
// and any name but INO, FSET and OFFSET goes to target.
constexpr verb_form verbs[] = {
    {"super", {"DEVICE"}, false},
    {"filesets", {"DEVICE"}, false},
    {"inode", {"DEVICE", "INO", "FSET"}, true},
    {"cat", {"DEVICE", "INO", "FSET"}, true, false},
    {"map", {"DEVICE", "INO", "OFFSET", "FSET"}, true},
    {"mounts", {}, false, true, true},
    {"mountpoint", {"PATH"}, false, true, true},
    {"primary", {"DIR"}, false, true, true},
    {"fsindex", {"DIR"}, false, true, true},
    {"size", {"DEVICE"}, false, true, true},
    {"largefs", {"DEVICE"}, false, true, true},
    {"dolargefs", {"DEVICE"}, false, true, true},
};

const verb_form* find_verb(std::string_view name) {
    for (const verb_form& v : verbs)
        if (v.name == name) return &v;
    return nullptr;
}

// A decimal number without sign, blanks or anything behind it, at most the
// largest value of T.
template <typename T>
std::optional<T> decimal(std::string_view text) {
    // Both tests are needed: "12x" converts without an error but stops at the x, while an empty
    // text, "-1" or 4294967296 for 32 bits gives an error code.
    T value{};
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, value, 10);
    if (ec != std::errc{} || at != end) return std::nullopt;
    return value;
}

// Stores operand name's value into line, or says what is wrong with it.
bool take_operand(std::string_view verb, std::string_view name, const char* text,
                  command_line* line, std::string* error) {
    const auto not_a_number = [&](std::uint64_t max) {
        *error = std::string(verb) + ": " + std::string(name) + " " + text +
                 " is not a decimal number from 0 to " + std::to_string(max);
        return false;
    };
    if (name == "INO" || name == "FSET") {
        const auto v = decimal<std::uint32_t>(text);
        if (!v) return not_a_number(std::numeric_limits<std::uint32_t>::max());
        if (name == "INO") line->ino = *v;
        else line->fileset = *v;
    } else if (name == "OFFSET") {
        const auto v = decimal<std::uint64_t>(text);
        if (!v) return not_a_number(std::numeric_limits<std::uint64_t>::max());
        line->offset = *v;
    } else {
        // Only the pointer is kept, so the argument's text must outlive line.
        line->target = text;
    }
    return true;
}

}  // namespace

bool is_query(std::string_view verb) {
    const verb_form* v = find_verb(verb);
    return v != nullptr && v->query;
}

void print_usage(std::FILE* stream) {
    std::string text;
    for (const verb_form& v : verbs) {
        // The seven blanks are as wide as "usage: ", which lines up the later rows.
        text += text.empty() ? "usage: " : "       ";
        text += v.json ? "zrfsdump [-j] " : "zrfsdump ";
        text += v.name;
        const std::size_t n = v.operand_count();
        for (std::size_t i = 0; i < n; ++i) {
            // Only the last name can be bracketed, as in "map DEVICE INO OFFSET [FSET]".
            const bool optional = v.optional_last && i + 1 == n;
            text += optional ? " [" : " ";
            text += v.operands[i];
            if (optional) text += "]";
        }
        text += "\n";
    }
    text += "       zrfsdump -h | --help\n"
            "  -j  print one JSON object instead of the text (every verb but cat)\n";
    std::fputs(text.c_str(), stream);
}

parse_outcome parse_command_line(int argc, char** argv, command_line* line, std::string* error) {
    static const option long_options[] = {{"help", no_argument, nullptr, 'h'},
                                          {nullptr, 0, nullptr, 0}};
    // Options stop at the verb: an operand may begin with a minus sign. The
    // reader's own messages are off, since the usage error names the option
    // in this program's words; optind 0 makes it start afresh on this argv.
    opterr = 0;
    optind = 0;
    bool help = false;
    // The leading plus sign makes the reader stop at the first word that is no option. For an
    // unknown letter it leaves that letter in optopt; for an unknown long option optopt is 0 and
    // the word is the one just passed, argv[optind - 1].
    for (int c; (c = getopt_long(argc, argv, "+hj", long_options, nullptr)) != -1;) {
        if (c == 'h') {
            help = true;
        } else if (c == 'j') {
            line->json = true;
        } else {
            *error = optopt != 0 ? std::string("unknown option -") + static_cast<char>(optopt)
                                 : std::string("unknown option ") + argv[optind - 1];
            return parse_outcome::usage_error;
        }
    }
    // Help is decided after all options are read, so "-h" needs no verb, but "-h -x" is still a
    // usage error.
    if (help) return parse_outcome::help;
    const std::span<char*> rest(argv + optind, static_cast<std::size_t>(argc - optind));
    if (rest.empty()) {
        *error = "no verb given";
        return parse_outcome::usage_error;
    }
    const verb_form* form = find_verb(rest[0]);
    if (form == nullptr) {
        *error = std::string("unknown verb ") + rest[0];
        return parse_outcome::usage_error;
    }
    // The view is of the table's name, not of argv, so it stays valid for the whole run.
    line->verb = form->name;
    if (line->json && !form->json) {
        *error = std::string(form->name) + " has no JSON form: it writes the file's bytes";
        return parse_outcome::usage_error;
    }
    const std::span<char*> operands = rest.subspan(1);
    const std::size_t most = form->operand_count();
    // For inode, most is 3 and least is 2. Given only DEVICE, the operand reported missing is
    // entry 1, INO.
    const std::size_t least = form->optional_last ? most - 1 : most;
    if (operands.size() < least) {
        *error = std::string(form->name) + ": missing operand " +
                 std::string(form->operands[operands.size()]);
        return parse_outcome::usage_error;
    }
    if (operands.size() > most) {
        *error = std::string(form->name) + ": extra operand " + operands[most];
        return parse_outcome::usage_error;
    }
    // Operands are matched by position, so an omitted FSET leaves fileset empty, and map cannot
    // take FSET without OFFSET.
    for (std::size_t i = 0; i < operands.size(); ++i)
        if (!take_operand(form->name, form->operands[i], operands[i], line, error))
            return parse_outcome::usage_error;
    return parse_outcome::run;
}

}  // namespace zrfsdump
