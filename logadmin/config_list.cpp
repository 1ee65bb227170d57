// The configuration list: records in file order, headed by ks_cfgptr, and an
// index from a record's disk group, log device and log volume to the record,
// so that adding, finding and removing one does not walk the list.
#include "logadmin/config_shared.h"

#include "host/host.h"
#include "runtime/memory.h"
#include "runtime/messages.h"
#include "runtime/path_tests.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>
#include <unordered_map>

ks_cfgrec* ks_cfgptr = nullptr;

namespace {

// Changes to the list since it was read or freed.
int ks_cfgmods = 0;

constexpr int record_size = static_cast<int>(sizeof(ks_cfgrec));
constexpr std::size_t field_max = ks_cfgfield - 1;

const char* no_dg(const char* dg) {
    return dg == nullptr || std::strcmp(dg, "None") == 0 ? "" : dg;
}
const char* text_or_empty(const char* text) { return text != nullptr ? text : ""; }

void copy_field(char (&field)[ks_cfgfield], std::string_view text) {
    const std::size_t n = std::min(text.size(), field_max);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// A disk group, log device and log volume, as looked up or as a record holds them.
struct triple {
    std::string_view dg, dev, log;
    bool operator==(const triple&) const = default;
};

triple triple_of(const ks_cfgrec& r) {
    return {ks_config_field(r.cfg_dg), ks_config_field(r.cfg_dev), ks_config_field(r.cfg_log)};
}

struct triple_hash {
    std::size_t operator()(const triple& t) const {
        const std::hash<std::string_view> h;
        return (h(t.dg) * 1000003u ^ h(t.dev)) * 1000003u ^ h(t.log);
    }
};

// The index beside the list. Its keys refer to the records' own texts
// (callers change records only through this file), and the list stays the
// authority: should its head have been changed behind the index's back, the
// index is rebuilt from it. Each entry knows the record before its own, so
// that a record is unlinked without a walk.
class list_index {
public:
    // The record holding the triple, or null. Callers that walk the list and
    // look up each record in turn (marking every record of a device, say)
    // find the next one beside the last one found, without a lookup.
    ks_cfgrec* find(const triple& t) {
        sync();
        if (cursor_ != nullptr && cursor_->cfg_next != nullptr &&
            triple_of(*cursor_->cfg_next) == t) {
            return cursor_ = cursor_->cfg_next;
        }
        const auto it = entries_.find(t);
        if (it == entries_.end()) return nullptr;
        return cursor_ = it->second.rec;
    }

    // Appends r, a record whose triple the index does not hold. May throw
    // std::bad_alloc, with nothing changed.
    void append(ks_cfgrec* r) {
        sync();
        r->cfg_next = nullptr;
        entries_.emplace(triple_of(*r), entry{r, tail_});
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
        const auto it = entries_.find(t);
        if (it == entries_.end()) return nullptr;
        ks_cfgrec* r = it->second.rec;
        ks_cfgrec* prev = it->second.prev;
        ks_cfgrec* next = r->cfg_next;
        entries_.erase(it);
        if (prev != nullptr) {
            prev->cfg_next = next;
        } else {
            ks_cfgptr = next;
        }
        if (next != nullptr) {
            const auto n = entries_.find(triple_of(*next));
            if (n != entries_.end() && n->second.rec == next) n->second.prev = prev;
        }
        if (tail_ == r) tail_ = prev;
        if (cursor_ == r) cursor_ = prev;
        head_ = ks_cfgptr;
        return r;
    }

    void expect(std::size_t n) {
        if (!entries_.empty()) return;
        try {
            entries_.reserve(n);
        } catch (const std::bad_alloc&) {
        }
    }

    void clear() {
        std::unordered_map<triple, entry, triple_hash>().swap(entries_);
        head_ = tail_ = cursor_ = nullptr;
    }

private:
    struct entry {
        ks_cfgrec* rec;
        ks_cfgrec* prev;  // the record before it in the list, null for the head
    };

    void sync() {
        if (ks_cfgptr != head_) rebuild();
    }

    // Only the first of records holding the same triple is found, as a walk
    // of the list would find it.
    void rebuild() {
        clear();
        ks_cfgrec* prev = nullptr;
        for (ks_cfgrec* r = ks_cfgptr; r != nullptr; r = r->cfg_next) {
            entries_.emplace(triple_of(*r), entry{r, prev});
            prev = r;
        }
        head_ = ks_cfgptr;
        tail_ = prev;
    }

    std::unordered_map<triple, entry, triple_hash> entries_;
    ks_cfgrec* head_ = nullptr;  // ks_cfgptr as this index last left it
    ks_cfgrec* tail_ = nullptr;
    ks_cfgrec* cursor_ = nullptr;  // the record last found, in the list; or null
};

list_index& the_index() {
    static list_index index;
    return index;
}

void out_of_memory() {
    zr_iprintf(stderr, MM_ERROR, ":2687:Cannot malloc %d bytes: %s\n", record_size,
               std::strerror(ENOMEM));
}

}  // namespace

bool ks_config_changed() { return ks_cfgmods != 0; }
void ks_config_settled() { ks_cfgmods = 0; }

void ks_config_expect(std::size_t n) { the_index().expect(n); }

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
    ks_cfgrec* found = nullptr;
    try {
        found = the_index().find({dg, dev, log});
    } catch (const std::bad_alloc&) {
        out_of_memory();
        return nullptr;
    }
    if (found != nullptr) {
        found->cfg_attached = attached;
        ks_config_mod();
        return found;
    }
    auto* r = static_cast<ks_cfgrec*>(ks_zalloc(record_size));
    if (r == nullptr) return nullptr;
    copy_field(r->cfg_dg, dg);
    copy_field(r->cfg_dev, dev);
    copy_field(r->cfg_log, log);
    r->cfg_attached = attached;
    try {
        the_index().append(r);
    } catch (const std::bad_alloc&) {
        ks_free(r, record_size);
        out_of_memory();
        return nullptr;
    }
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
