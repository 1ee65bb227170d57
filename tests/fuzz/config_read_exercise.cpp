/*
 * Feeds one input to ks_config_read as the file at ks_config_path and aborts through require when
 * the outcome breaks a rule. exercise_config_read installs a scripted host holding the bytes,
 * empties the process-wide list at ks_cfgptr and reads. A refusal must leave no records; otherwise
 * check_list judges the records first and only then calls the list's own add, detach and remove.
 * The list is freed while the host is still installed.
 */
#include "tests/fuzz/config_read_exercise.h"

#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "host/host.h"
#include "logadmin/config_file.h"
#include "tests/fuzz/exercise_common.h"
#include "tests/support/scripted_host.h"

namespace kest::fuzz {
namespace {

constexpr const char* target = "config_read";

void check(bool holds, const char* what) { require(holds, target, what); }

// A field as the reader must leave it: terminated inside the record and free
// of the separators it was split at.
std::string_view field_text(const char (&field)[ks_cfgfield]) {
    // The terminator is looked for first because the string_view constructor below scans for it
    // without a bound and would run past an unterminated field.
    const void* end = std::memchr(field, '\0', ks_cfgfield);
    check(end != nullptr, "a record field is not terminated");
    const std::string_view text(field);
    check(text.find_first_of(" \t") == std::string_view::npos, "a record field holds a separator");
    return text;
}

// The list read from the file: each record well formed, each triple once,
// and each found again by the list's own lookup.
void check_list(std::string_view input) {
    std::set<std::tuple<std::string, std::string, std::string>> triples;
    std::size_t records = 0;
    for (ks_cfgrec* r = ks_cfgptr; r != nullptr; r = r->cfg_next) {
        const std::string_view dg = field_text(r->cfg_dg);
        const std::string_view dev = field_text(r->cfg_dev);
        const std::string_view log = field_text(r->cfg_log);
        check(dg != "None", "the disk group None was kept as a name");
        check(!dev.empty() && !log.empty(), "a record has an empty log device or log volume");
        check(r->cfg_attached == 0 || r->cfg_attached == 1,
              "a record's attached flag is not 0 or 1");
        for (std::string_view text : {dg, dev, log}) {
            // An empty disk group passes, since empty text is found at position 0.
            check(input.find(text) != std::string_view::npos,
                  "a record holds text not in the file");
        }
        // This also stops the walk of a list that loops: the first record met again brings back
        // its triple.
        check(triples.emplace(dg, dev, log).second, "a triple is held by two records");
        // A record line holds at least three one-character fields, "no" and
        // three separators.
        check(++records <= input.size() / 8, "more records than the file has lines");
    }
    for (ks_cfgrec* r = ks_cfgptr; r != nullptr; r = r->cfg_next) {
        // The triples are known to be unique by now, so an add that returns another pointer has
        // missed this record.
        check(ks_config_add(r->cfg_dg, r->cfg_dev, r->cfg_log, r->cfg_attached) == r,
              "the lookup does not find a record of the list");
    }
    if (ks_cfgptr != nullptr) {
        // Taken before the removal, after which the old head must not be read.
        ks_cfgrec* second = ks_cfgptr->cfg_next;
        check(ks_config_umnt(ks_cfgptr->cfg_dg, ks_cfgptr->cfg_dev, ks_cfgptr->cfg_log) == 0 &&
                  ks_cfgptr->cfg_attached == 0,
              "a record of the list cannot be marked detached");
        check(ks_config_rm(ks_cfgptr->cfg_dg, ks_cfgptr->cfg_dev, ks_cfgptr->cfg_log) == 0 &&
                  ks_cfgptr == second,
              "the first record of the list cannot be removed");
    }
}

}  // namespace

void exercise_config_read(const std::uint8_t* data, std::size_t size) {
    const std::string input = input_text(data, size);
    test::scripted_host h;
    h.file(ks_config_path, input);
    set_host(&h);
    ks_config_free();

    const int result = ks_config_read();
    check(result == 0 || result == 1, "the read's result is not 0 or 1");
    check(h.open_streams() == 0, "the read left the file open");
    if (result != 0) {
        check(ks_cfgptr == nullptr, "a refused file left records in the list");
    } else {
        check_list(input);
    }

    ks_config_free();
    check(ks_cfgptr == nullptr, "the list is not empty after it was freed");
    set_host(nullptr);
}

}  // namespace kest::fuzz
