/*
 * Picks a free minor number by walking upwards from a stored hint and asking the node table, the
 * volume records and the backing images about each candidate. choose_minor stores the number after
 * its pick as the new hint, and release_minor pulls the hint back when a number is given up.
 * Whoever frees a minor has to call release_minor, or later searches start above it and pass it
 * over.
 */
#include "host/sim/device_minors.h"

#include <sys/stat.h>

#include "host/sim/node_table.h"
#include "host/sim/sim_root.h"
#include "host/sim/state_db.h"
#include "host/sim/volume_db.h"

namespace kest::sim {
namespace {

bool image_exists(const sim_root& root, const std::string& name) {
    struct stat st;
    // lstat does not follow links, so even a dangling link counts as an image that holds the
    // number.
    return ::lstat(image_path(root, name).c_str(), &st) == 0;
}

}  // namespace

bool choose_minor(const sim_root& root, devno_t block_major, devno_t raw_major,
                  std::string_view image_prefix, devno_t* minor, std::string* error) {
    state_db* db = state_db::of(root, error);
    if (db == nullptr) return false;
    statement hint =
        db->prepare("SELECT next FROM minor_hint WHERE block_major = ?1 AND raw_major = ?2");
    devno_t m = 1;
    if (hint.bind(1, block_major).bind(2, raw_major).row()) {
        m = static_cast<devno_t>(hint.integer(0));
    } else if (hint.failed()) {
        *error = db->error();
        return false;
    }
    // Everything below the hint is taken; from it, the first free one.
    for (; m >= 1 && m <= max_minor; ++m) {
        bool node = false, record = false;
        if (!minor_taken(root, block_major, raw_major, m, &node, error) ||
            !volume_minor_taken(root, block_major, raw_major, m, &record, error)) {
            return false;
        }
        if (node || record || image_exists(root, std::string(image_prefix) + std::to_string(m)))
            continue;
        statement save = db->prepare(
            "INSERT OR REPLACE INTO minor_hint (block_major, raw_major, next) VALUES (?1, ?2, ?3)");
        // With hint 4, and 4 and 5 taken, 6 is chosen and 7 stored. After max_minor the stored
        // value lies past the range, so the next search ends at once.
        if (!save.bind(1, block_major).bind(2, raw_major).bind(3, m + 1).run()) {
            *error = db->error();
            return false;
        }
        *minor = m;
        return true;
    }
    *error = "no free minor number left for major " + std::to_string(block_major);
    return false;
}

bool release_minor(const sim_root& root, devno_t major, devno_t minor, std::string* error) {
    state_db* db = state_db::of(root, error);
    if (db == nullptr) return false;
    // The hint is only ever lowered here: at 7, releasing 3 makes it 3, and releasing 5 afterwards
    // leaves it at 3.
    statement lower = db->prepare(
        "UPDATE minor_hint SET next = ?2 WHERE next > ?2 AND (block_major = ?1 OR raw_major = ?1)");
    if (!lower.bind(1, major).bind(2, minor).run()) {
        *error = db->error();
        return false;
    }
    return true;
}

}  // namespace kest::sim
