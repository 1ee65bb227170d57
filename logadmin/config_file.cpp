// The configuration file and the configuration list.
//
// The file is replaced, never rewritten in place: the new contents go to a
// file of their own, made durable, and then renamed over the old one while a
// hard link keeps the old contents reachable. So at every instant the file,
// once it exists, holds either its previous or its new contents in full.
#include "logadmin/config_file.h"

#include "runtime/host_fd.h"

#include "host/host.h"
#include "runtime/memory.h"
#include "runtime/path_tests.h"
#include "runtime/tokenize.h"
#include "runtime/file_wrappers.h"
#include "runtime/messages.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <vector>

ks_cfgrec* ks_cfgptr = nullptr;

namespace {

// Changes to the list since it was read or freed; the file is rewritten only
// when there are any.
int ks_cfgmods = 0;

constexpr int record_size = static_cast<int>(sizeof(ks_cfgrec));
constexpr std::size_t field_max = ks_cfgfield - 1;

// The reader takes a line in pieces of at most this many characters.
constexpr int line_buffer_size = 256;

// Written pieces are bounded so that no single transfer is unreasonably large.
constexpr std::size_t write_piece = 65536;

const char* no_dg(const char* dg) {
    return dg == nullptr || std::strcmp(dg, "None") == 0 ? "" : dg;
}
const char* text_or_empty(const char* text) { return text != nullptr ? text : ""; }

std::string_view field_text(const char (&field)[ks_cfgfield]) {
    return {field, strnlen(field, ks_cfgfield)};
}

void copy_field(char (&field)[ks_cfgfield], std::string_view text) {
    const std::size_t n = std::min(text.size(), field_max);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// A disk group, log device and log volume, as looked up or as a record holds them.
struct triple {
    std::string_view dg, dev, log;
};

triple triple_of(const ks_cfgrec& r) {
    return {field_text(r.cfg_dg), field_text(r.cfg_dev), field_text(r.cfg_log)};
}

// Lookup from a triple to its record, alongside the list, so that adding,
// finding and removing a record do not walk the list. Entries refer to the
// records' own texts (callers change records only through this file), and
// the list stays the authority: should its head have been changed behind the
// index's back, the index is rebuilt from it.
//
// An open-addressing table with linear probing: one contiguous array, so that
// a lookup costs one probe sequence and a look at the record found, and
// emptying the list frees one block rather than one per record.
class list_index {
public:
    // The record holding the triple, or null. Callers that walk the list and
    // look up each record in turn (marking every record of a device, say)
    // find the next one beside the last one found, without a probe.
    ks_cfgrec* find(const triple& t) {
        sync();
        if (cursor_ != nullptr && cursor_->cfg_next != nullptr &&
            same(triple_of(*cursor_->cfg_next), t)) {
            return cursor_ = cursor_->cfg_next;
        }
        const std::size_t i = locate(t, hash_of(t));
        if (i == none) return nullptr;
        return cursor_ = table_[i].rec;
    }

    // Where the record of t is, or where a new one would go: one probe serves
    // both the duplicate check and the insertion. May throw std::bad_alloc,
    // with nothing changed.
    struct spot {
        ks_cfgrec* rec;  // the record holding t, or null
        std::size_t hash;
        std::size_t index;
    };
    spot seek(const triple& t) {
        sync();
        reserve_one();
        const std::size_t h = hash_of(t);
        std::size_t i = h & mask();
        for (; table_[i].rec != nullptr; i = (i + 1) & mask()) {
            if (table_[i].hash == h && same(triple_of(*table_[i].rec), t)) {
                return {table_[i].rec, h, i};
            }
        }
        return {nullptr, h, i};
    }

    // Appends r, which holds the triple that gave the spot (found free, and
    // nothing changed since).
    void append(const spot& at, ks_cfgrec* r) {
        r->cfg_next = nullptr;
        table_[at.index] = slot{at.hash, r, tail_};
        ++used_;
        if (tail_ != nullptr) {
            tail_->cfg_next = r;
        } else {
            ks_cfgptr = r;
        }
        tail_ = r;
        head_ = ks_cfgptr;
    }

    // Unlinks the record of the triple, if any; the caller releases it.
    ks_cfgrec* unlink(const triple& t) {
        sync();
        const std::size_t i = locate(t, hash_of(t));
        if (i == none) return nullptr;
        ks_cfgrec* r = table_[i].rec;
        ks_cfgrec* prev = table_[i].prev;
        ks_cfgrec* next = r->cfg_next;
        erase_at(i);
        if (prev != nullptr) {
            prev->cfg_next = next;
        } else {
            ks_cfgptr = next;
        }
        if (next != nullptr) {
            const triple n = triple_of(*next);
            const std::size_t j = locate(n, hash_of(n));
            if (j != none && table_[j].rec == next) table_[j].prev = prev;
        }
        if (tail_ == r) tail_ = prev;
        if (cursor_ == r) cursor_ = prev;
        head_ = ks_cfgptr;
        return r;
    }

    // Makes room for about n entries up front, so that a list read from a
    // large file is not rehashed again and again as it grows. A hint only:
    // nothing happens when memory for it is short or the index is in use.
    void expect(std::size_t n) {
        if (used_ != 0 || n < table_.size() / 2) return;
        std::size_t size = 64;
        while (size / 2 < n && size < (std::size_t{1} << 24)) size *= 2;
        try {
            std::vector<slot>(size).swap(table_);
        } catch (const std::bad_alloc&) {
        }
    }

    void clear() {
        std::vector<slot>().swap(table_);
        used_ = 0;
        head_ = tail_ = cursor_ = nullptr;
    }

private:
    struct slot {
        std::size_t hash = 0;
        ks_cfgrec* rec = nullptr;   // null: the slot is free
        ks_cfgrec* prev = nullptr;  // the record before it in the list, null for the head
    };
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    static std::size_t hash_of(const triple& t) {
        const std::hash<std::string_view> h;
        return (h(t.dg) * 1000003u ^ h(t.dev)) * 1000003u ^ h(t.log);
    }
    static bool same(const triple& a, const triple& b) {
        return a.log == b.log && a.dev == b.dev && a.dg == b.dg;
    }
    std::size_t mask() const { return table_.size() - 1; }

    std::size_t locate(const triple& t, std::size_t h) const {
        if (table_.empty()) return none;
        for (std::size_t i = h & mask();; i = (i + 1) & mask()) {
            const slot& s = table_[i];
            if (s.rec == nullptr) return none;
            if (s.hash == h && same(triple_of(*s.rec), t)) return i;
        }
    }

    // Puts s in the first free slot of its probe sequence; there is one.
    void place(const slot& s) {
        std::size_t i = s.hash & mask();
        while (table_[i].rec != nullptr) i = (i + 1) & mask();
        table_[i] = s;
        ++used_;
    }

    // Room for one more entry at a load of at most a half, so that probe
    // sequences stay short; the table grows by doubling.
    void reserve_one() {
        if ((used_ + 1) * 2 <= table_.size()) return;
        std::vector<slot> bigger(table_.empty() ? 64 : table_.size() * 2);
        bigger.swap(table_);
        used_ = 0;
        for (const slot& s : bigger) {
            if (s.rec != nullptr) place(s);
        }
    }

    // Removes slot i, moving later entries of the same run back so that no
    // probe sequence is cut short by the gap.
    void erase_at(std::size_t i) {
        for (std::size_t j = (i + 1) & mask(); table_[j].rec != nullptr; j = (j + 1) & mask()) {
            const std::size_t home = table_[j].hash & mask();
            // The entry at j may fill the gap at i unless its home lies
            // cyclically within (i, j].
            const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (!stays) {
                table_[i] = table_[j];
                i = j;
            }
        }
        table_[i] = slot{};
        --used_;
    }

    void sync() {
        if (ks_cfgptr != head_) rebuild();
    }

    // Only the first of records holding the same triple is found, as a walk
    // of the list would find it.
    void rebuild() {
        clear();
        ks_cfgrec* prev = nullptr;
        for (ks_cfgrec* r = ks_cfgptr; r != nullptr; r = r->cfg_next) {
            const triple t = triple_of(*r);
            const std::size_t h = hash_of(t);
            if (locate(t, h) == none) {
                reserve_one();
                place(slot{h, r, prev});
            }
            prev = r;
        }
        head_ = ks_cfgptr;
        tail_ = prev;
    }

    std::vector<slot> table_;  // a power of two in size, or empty
    std::size_t used_ = 0;
    ks_cfgrec* head_ = nullptr;  // ks_cfgptr as this index last left it
    ks_cfgrec* tail_ = nullptr;
    ks_cfgrec* cursor_ = nullptr;  // the record last found, in the list; or null
};

list_index& the_index() {
    static list_index index;
    return index;
}

// A stdio stream from the host, closed when it goes out of scope.
class stream {
public:
    explicit stream(std::FILE* f) : f_(f) {}
    ~stream() { close(); }
    stream(const stream&) = delete;
    stream& operator=(const stream&) = delete;
    std::FILE* get() const { return f_; }
    void close() {
        if (f_ != nullptr) ks_fclose(f_);
        f_ = nullptr;
    }

private:
    std::FILE* f_;
};

// Removes a name on the way out unless told that it has been dealt with.
class name_guard {
public:
    explicit name_guard(const char* path) : path_(path) {}
    ~name_guard() {
        if (path_ != nullptr) host().unlink(path_);
    }
    name_guard(const name_guard&) = delete;
    name_guard& operator=(const name_guard&) = delete;
    void watch(const char* path) { path_ = path; }
    void release() { path_ = nullptr; }

private:
    const char* path_;
};

bool equal_ignoring_case(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const int ca = std::tolower(static_cast<unsigned char>(*a));
        const int cb = std::tolower(static_cast<unsigned char>(*b));
        if (ca != cb) return false;
        if (ca == '\0') return true;
    }
}

void refuse_line(const char* number_and_text, const char* line) {
    zr_iprintf(stderr, MM_ERROR, number_and_text, line, ks_config_path);
}

// The notice and column heads that open every file written here: 28 lines.
constexpr const char* header_lines[] = {
    "#\n",
    "# Kestrel log device configuration\n",
    "#\n",
    "# Copyright (c) the Kestrel project developers. All rights reserved.\n",
    "#\n",
    "# This file belongs to the Kestrel log facility for zrfs file systems\n",
    "# and is distributed with its administrative commands. It may be used,\n",
    "# copied and changed only together with them and under the terms of\n",
    "# the licence that came with the facility.\n",
    "#\n",
    "# Each record line binds one log volume to one Kestrel log device: the\n",
    "# disk group of the volume (None when it has none), the log device, the\n",
    "# raw device path of the log volume, and yes or no for whether the\n",
    "# volume is attached to the device. Fields are separated by blanks or\n",
    "# tabs; a line that begins with # is a comment.\n",
    "#\n",
    "# The file is replaced whole each time it changes; config.bak holds\n",
    "# the previous contents only while that happens. Keep a copy of your\n",
    "# own elsewhere if you need one.\n",
    "#\n",
    "#\n",
    "# This file should not be edited manually, it is managed by the\n",
    "# Kestrel administrative commands\n",
    "#\n",
    "#\n",
    "#Disk\t\tKest\t\t\tKest\t\t\t\tAttached\n",
    "#group\t\tdevice\t\t\tdevice\n",
    "#\n",
};
static_assert(std::size(header_lines) == 28);

// One field left-aligned in width columns; a longer value is written whole.
void append_column(std::string& out, std::string_view value, std::size_t width) {
    out.append(value);
    if (value.size() < width) out.append(width - value.size(), ' ');
}

// The whole new file, as "%-12s\t%-17s\t%-30s\t%s\n" per record.
std::string config_text() {
    std::string out;
    for (const char* line : header_lines) out.append(line);
    for (const ks_cfgrec* r = ks_cfgptr; r != nullptr; r = r->cfg_next) {
        const std::string_view dg = field_text(r->cfg_dg);
        append_column(out, dg.empty() ? std::string_view("None") : dg, 12);
        out.push_back('\t');
        append_column(out, field_text(r->cfg_dev), 17);
        out.push_back('\t');
        append_column(out, field_text(r->cfg_log), 30);
        out.push_back('\t');
        out.append(r->cfg_attached ? "yes\n" : "no\n");
    }
    return out;
}

// Writes all of text, in bounded pieces; false with errno on a failed write.
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const std::size_t n = std::min(text.size(), write_piece);
        const long done = host().write(fd, text.data(), n);
        if (done <= 0) {
            if (done == 0) errno = EIO;  // no progress: give up rather than spin
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(done));
    }
    return true;
}

// Makes the directory entries of the configuration directory durable.
bool sync_directory() {
    const int fd = host().open(ks_config_dir, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return false;
    host_fd dir(fd);
    // Once the entries are on disk, closing a read-only descriptor of the
    // directory cannot undo anything, so its result is not consulted.
    return host().fsync(dir.get()) == 0;
}

enum class presence { absent, present, unknown };

// Whether path is a file, as the path test sees one; only a name that is
// certainly not there counts as absent.
presence file_presence(const char* path, std::int64_t* size = nullptr) {
    kest::host_stat st;
    if (host().stat(path, &st) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? presence::absent : presence::unknown;
    }
    if (size != nullptr) *size = st.size;
    return (st.mode & kest::type_reg) != 0 ? presence::present : presence::absent;
}

void problem_writing() {
    zr_iprintf(stderr, MM_ERROR, ":2663:Problem writing file %s\n", ks_config_path);
}

}  // namespace

void ks_config_mod() { ++ks_cfgmods; }

void ks_config_free() {
    ks_cfgrec* r = ks_cfgptr;
    while (r != nullptr) {
        ks_cfgrec* next = r->cfg_next;
        ks_free(r, record_size);
        r = next;
    }
    ks_cfgptr = nullptr;
    the_index().clear();
    ks_cfgmods = 0;
}

ks_cfgrec* ks_config_add(const char* dg, const char* dev, const char* log, int attached) {
    dg = no_dg(dg);
    dev = text_or_empty(dev);
    log = text_or_empty(log);
    if (std::strlen(dg) > field_max || std::strlen(dev) > field_max ||
        std::strlen(log) > field_max) {
        return nullptr;
    }
    list_index::spot at{};
    try {
        at = the_index().seek({dg, dev, log});
    } catch (const std::bad_alloc&) {
        zr_iprintf(stderr, MM_ERROR, ":2687:Cannot malloc %d bytes: %s\n", record_size,
                   std::strerror(ENOMEM));
        return nullptr;
    }
    if (at.rec != nullptr) {
        at.rec->cfg_attached = attached;
        ks_config_mod();
        return at.rec;
    }
    auto* r = static_cast<ks_cfgrec*>(ks_zalloc(record_size));
    if (r == nullptr) return nullptr;
    copy_field(r->cfg_dg, dg);
    copy_field(r->cfg_dev, dev);
    copy_field(r->cfg_log, log);
    r->cfg_attached = attached;
    the_index().append(at, r);
    ks_config_mod();
    return r;
}

namespace {

// The record of a normalised triple, or null; a lookup that cannot even be
// set up for want of memory finds nothing.
ks_cfgrec* lookup(const char* dg, const char* dev, const char* log) {
    try {
        return the_index().find({dg, dev, log});
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int mark(const char* dg, const char* dev, const char* log, int attached, const char* missing) {
    dg = no_dg(dg);
    dev = text_or_empty(dev);
    log = text_or_empty(log);
    if (ks_cfgrec* r = lookup(dg, dev, log)) {
        r->cfg_attached = attached;
        ks_config_mod();
        return 0;
    }
    zr_iprintf(stderr, MM_ERROR, missing, ks_config_path, ks_basename(dev), log);
    return 1;
}

}  // namespace

int ks_config_rm(const char* dg, const char* dev, const char* log) {
    dg = no_dg(dg);
    dev = text_or_empty(dev);
    log = text_or_empty(log);
    ks_cfgrec* r = nullptr;
    if (ks_cfgptr != nullptr) {
        try {
            r = the_index().unlink({dg, dev, log});
        } catch (const std::bad_alloc&) {
            r = nullptr;
        }
    }
    if (r == nullptr) {
        zr_iprintf(stderr, MM_ERROR,
                   ":2664:file %s: Kestrel device %s Kestrel volume %s does not exist\n",
                   ks_config_path, ks_basename(dev), log);
        return 1;
    }
    ks_free(r, record_size);
    ks_config_mod();
    return 0;
}

int ks_config_mnt(const char* dg, const char* dev, const char* log) {
    return mark(dg, dev, log, 1,
                ":2665:file %s: Kestrel device %s Kestrel volume %s does not exist\n");
}

int ks_config_umnt(const char* dg, const char* dev, const char* log) {
    return mark(dg, dev, log, 0,
                ":2666:file %s: Kestrel device %s Kestrel volume %s does not exist\n");
}

namespace {

// What became of one line of the file.
enum class line_verdict {
    taken,         // a comment, an empty line, or a record now in the list
    wrong_fields,  // not four fields, or one too long for a record
    wrong_state,   // the fourth field is neither yes nor no
    not_held,      // the record could not be made (the allocator said so)
};

// Takes a line as the reader got it, cutting its newline and carriage
// returns off in place so that a refusal shows the line's own text. Record
// lines are split on a copy and added to the list.
line_verdict take_line(char* line) {
    std::size_t len = std::strlen(line);
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
    if (len == 0 || line[0] == '#') return line_verdict::taken;

    char copy[line_buffer_size];
    std::memcpy(copy, line, len + 1);
    ks_tokenize(copy, " \t");
    bool fits = ks_ntoken == 4;
    for (int i = 0; fits && i < 3; ++i) fits = std::strlen(ks_tokens[i]) <= field_max;
    if (!fits) return line_verdict::wrong_fields;
    int attached = 0;
    if (equal_ignoring_case(ks_tokens[3], "no")) {
        attached = 0;
    } else if (equal_ignoring_case(ks_tokens[3], "yes")) {
        attached = 1;
    } else {
        return line_verdict::wrong_state;
    }
    // A record that cannot be held fails the whole read: going on would let
    // the next rewrite drop it from the file.
    if (ks_config_add(ks_tokens[0], ks_tokens[1], ks_tokens[2], attached) == nullptr) {
        return line_verdict::not_held;
    }
    return line_verdict::taken;
}

}  // namespace

int ks_config_read() {
    ks_config_free();

    std::int64_t size = 0;
    const presence config = file_presence(ks_config_path, &size);
    if (config == presence::unknown) {
        zr_iprintf(stderr, MM_ERROR, ":2692:Cannot open file %s\n", ks_config_path);
        return 1;
    }
    if (config == presence::absent) {
        // A backup without its file is what a rewrite of the earlier kind
        // leaves when it stops between removing the file and making it
        // afresh. The bindings are in the backup: starting from an empty list
        // would lose them, so the administrator puts the file back by hand.
        if (file_presence(ks_config_bak_path) != presence::absent) {
            zr_iprintf(stderr, MM_ERROR, ":2692:Cannot open file %s\n", ks_config_path);
            return 1;
        }
        return 0;
    }

    stream file(ks_fopen(ks_config_path, "r"));
    if (file.get() == nullptr) return 1;
    // Record lines as the file is written are some 70 characters long.
    the_index().expect(static_cast<std::size_t>(std::max<std::int64_t>(size, 0) / 64));

    char line[line_buffer_size];
    for (;;) {
        errno = 0;
        if (host().fgets(line, line_buffer_size, file.get()) == nullptr) {
            // A read that fails without reaching the end must not pass for
            // the end: the list would lack the records behind it, and the next
            // rewrite would drop them from the file.
            if (std::feof(file.get()) == 0) {
                const int err = errno != 0 ? errno : EIO;
                file.close();
                zr_iprintf(stderr, MM_ERROR, ":2694:Problem reading file %s: %s\n",
                           ks_config_path, std::strerror(err));
                ks_config_free();
                return 1;
            }
            break;
        }
        const line_verdict verdict = take_line(line);
        if (verdict == line_verdict::taken) continue;
        file.close();
        if (verdict == line_verdict::wrong_fields) {
            refuse_line(":2660:Line %s in %s is invalid\n", line);
        } else if (verdict == line_verdict::wrong_state) {
            refuse_line(":2661:Line %s in %s is invalid\n", line);
        }
        ks_config_free();
        return 1;
    }
    file.close();
    ks_cfgmods = 0;
    return 0;
}

int ks_config_write() {
    if (ks_cfgmods == 0) return 0;

    std::string text;
    try {
        text = config_text();
    } catch (const std::bad_alloc&) {
        problem_writing();
        return 1;
    }

    // Whether there are old contents to keep: only a file that is certainly
    // absent counts as none, so an unreadable directory entry is not replaced
    // without a backup.
    const presence config = file_presence(ks_config_path);
    if (config == presence::unknown) {
        problem_writing();
        return 1;
    }
    const bool had_file = config == presence::present;

    // A new file left by a run that stopped half-way; the lock guarantees that
    // no other run is writing it now. If it cannot be removed, the exclusive
    // creation below says so.
    host().unlink(ks_config_new_path);
    const int fd = host().open(ks_config_new_path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
        zr_iprintf(stderr, MM_ERROR, ":2692:Cannot open file %s\n", ks_config_path);
        return 1;
    }
    name_guard new_file(ks_config_new_path);
    host_fd out(fd);
    if (!write_all(out.get(), text) || host().fsync(out.get()) != 0 || out.close() != 0) {
        problem_writing();
        return 1;
    }

    name_guard backup(nullptr);
    if (had_file) {
        if (host().link(ks_config_path, ks_config_bak_path) != 0) {
            zr_iprintf(stderr, MM_ERROR, ":2662:Cannot link file %s to %s\n", ks_config_path,
                       ks_config_bak_path);
            return 1;
        }
        backup.watch(ks_config_bak_path);
    }
    if (host().rename(ks_config_new_path, ks_config_path) != 0) {
        problem_writing();
        return 1;
    }
    new_file.release();

    // From here the new contents are in place; a failure puts the old ones
    // back (or, when there were none, takes the new file away again).
    const bool durable = sync_directory();
    if (durable && (!had_file || host().unlink(ks_config_bak_path) == 0)) {
        backup.release();
        return 0;
    }
    problem_writing();
    // Whether or not the backup can be renamed back, it must not be removed:
    // failing that rename, it holds the only copy of the old contents.
    backup.release();
    if (had_file) {
        host().rename(ks_config_bak_path, ks_config_path);
    } else {
        host().unlink(ks_config_path);
    }
    return 1;
}
