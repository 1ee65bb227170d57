/*
 * Serves one input as a simulated device, opens the file system on it and runs the whole check
 * twice through the same handle. The first result is examined finding by finding, compared as text
 * with the second, and read back from its JSON form. A result with nothing to report leads to a
 * fresh open with stricter options. The simulated host must be set before the first open and stay
 * set until the handles are gone, since its counts of writes and open descriptors are judged last.
 */
#include "tests/fuzz/zrfsck_walk_exercise.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

#include "fslib/filesets.h"
#include "fslib/fs_handle_owner.h"
#include "fslib/fs_open.h"
#include "host/host.h"
#include "tests/fuzz/exercise_common.h"
#include "tests/fuzz/fs_image_input.h"
#include "tests/support/memory_device_host.h"
#include "tools/zrfsck/zrfsck_check.h"
#include "tools/zrfsck/zrfsck_report.h"

namespace kest::fuzz {
namespace {

constexpr const char* target = "zrfsck_walk";

// Mappings and block reads of each walk: an input runs in bounded time
// whatever it claims.
constexpr std::uint64_t work_cap = 20000;
// The bitmap of a device claiming up to 2^44 bytes is sized as if it held
// this much at most, so an input costs little memory.
constexpr std::uint64_t device_cap = std::uint64_t{1} << 30;

void check(bool holds, const char* what) { require(holds, target, what); }

// Joins what a user would read into one string, so two results compare with a single ==, order of
// findings included.
std::string listing(const zrfsck::check_result& r) {
    std::string text;
    for (const zrfsck::finding& f : r.findings.listed()) text += zrfsck::finding_line(f) + "\n";
    return text + zrfsck::summary_line(r);
}

void check_findings(const zrfsck::check_result& r) {
    for (const zrfsck::finding& f : r.findings.listed()) {
        const auto& kinds = zrfsck::all_kinds;
        check(std::find(std::begin(kinds), std::end(kinds), f.kind) != std::end(kinds),
              "a finding of no known kind");
        // Comparing two truth values catches both directions: a fileset place with no index gives
        // true == false, an index at another place false == true.
        check((f.where == zrfsck::place::fileset) == f.fileset.has_value(),
              "a finding placed at a fileset without its index, or the other way");
        check(!f.inode || f.fileset, "an inode placed without its fileset");
        check(!f.text.empty(), "a finding without text");
    }
    // The count may exceed the list, but not the reverse.
    check(r.findings.count() >= r.findings.listed().size(), "more findings listed than counted");
}

// A file system found clean opens with every check, and so do its filesets.
void check_clean_opens(const char* path) {
    // A second handle, opened while the caller still holds its own on the same path.
    fs_handle_owner fh;
    check(fs_open(fh.get(), path, 0, FSO_MAGIC | FSO_VERSION | FSO_FULL | FSO_NOFLUSH) == nullptr,
          "a file system found clean does not open with every check");
    for (int i = 0; i < fh->fh_nfsets; ++i) {
        fset_handle fset{};
        check(fset_open(fh.get(), &fset, fh->fh_fsetidx[i]) == nullptr,
              "a fileset of a file system found clean does not open");
    }
}

}  // namespace

void exercise_zrfsck_walk(const std::uint8_t* data, std::size_t size) {
    const image_choices choices = image_choices_of(data, size);
    test::memory_device_host h(device_home(choices.kind), device_bytes(data, size, choices),
                               device_type(choices.kind), raw_device_number);
    const char* path = serve_device(h, choices, claimed_size(data, size));
    set_host(&h);
    {
        fs_handle_owner fh;
        // An input that does not open is no failure; it goes straight to the closing checks on
        // writes and descriptors.
        if (fs_open(fh.get(), path, 0, zrfsck::open_options) == nullptr) {
            const std::int64_t bytes = zrfsck::device_bytes(fh.get());
            check(bytes >= 0, "the device's size cannot be told");
            // A claim of 2^44 bytes is passed on as 2^30.
            const std::uint64_t served = std::min<std::uint64_t>(static_cast<std::uint64_t>(bytes),
                                                                 device_cap);
            const zrfsck::check_result first = zrfsck::check_file_system(fh.get(), served, work_cap);
            check_findings(first);
            const zrfsck::check_result again = zrfsck::check_file_system(fh.get(), served, work_cap);
            check(listing(first) == listing(again), "a second check reports otherwise");
            // With exceptions off, text that is not JSON gives a discarded value, tested before
            // its fields are read.
            const nlohmann::json doc =
                nlohmann::json::parse(zrfsck::json_report(path, first), nullptr, false);
            check(!doc.is_discarded() && doc["findings"].size() == first.findings.listed().size() &&
                      doc["checked"]["inodes"] == first.counts.inodes,
                  "the JSON document does not read back as the report");
            if (first.findings.count() == 0 && first.warnings.empty() &&
                (fh->fh_flags & FH_SNAPSHOT) == 0)
                check_clean_opens(path);
        }
    }
    // Judged after the inner scope, so whatever closing the handle does is counted too.
    check(h.bytes_written() == 0, "the check wrote to the device");
    check(h.open_descriptors() == 0, "a descriptor was left open");
    set_host(nullptr);
}

}  // namespace kest::fuzz
