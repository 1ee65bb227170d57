#include "host/sim/state_db.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "host/sim/sim_root.h"

namespace kest::sim {
namespace {

// Bumped whenever the tables change, so that a host made by another version
// is refused with a message instead of answering wrongly.
constexpr int schema_version = 1;

// Texts are kept as given (no escaping); the order a listing keeps is the
// order of the rowid, which grows with each insert.
constexpr const char* schema = R"sql(
CREATE TABLE node (
    path TEXT PRIMARY KEY, type TEXT NOT NULL, major INTEGER NOT NULL,
    minor INTEGER NOT NULL, role TEXT NOT NULL, data TEXT NOT NULL);
CREATE INDEX node_number ON node (minor, major);
CREATE TABLE minor_hint (
    block_major INTEGER NOT NULL, raw_major INTEGER NOT NULL, next INTEGER NOT NULL,
    PRIMARY KEY (block_major, raw_major));
CREATE TABLE log_device (node TEXT PRIMARY KEY, dg TEXT NOT NULL, cleaner INTEGER NOT NULL);
CREATE TABLE driver_volume (
    node TEXT NOT NULL, slot INTEGER NOT NULL, path TEXT NOT NULL,
    resolved TEXT NOT NULL UNIQUE, devno INTEGER NOT NULL, PRIMARY KEY (node, slot));
CREATE TABLE driver_fs (
    node TEXT NOT NULL, slot INTEGER NOT NULL, name TEXT NOT NULL, PRIMARY KEY (node, slot));
CREATE TABLE cluster_flags (
    node TEXT PRIMARY KEY, master INTEGER NOT NULL, recover INTEGER NOT NULL);
CREATE TABLE disk_group (name TEXT PRIMARY KEY);
CREATE TABLE volume (
    dg TEXT NOT NULL, name TEXT NOT NULL, block_major INTEGER NOT NULL,
    raw_major INTEGER NOT NULL, minor INTEGER NOT NULL, length INTEGER NOT NULL,
    attributes TEXT NOT NULL, PRIMARY KEY (dg, name));
CREATE INDEX volume_dg ON volume (dg);
CREATE INDEX volume_number ON volume (minor, block_major);
CREATE TABLE fail_rule (
    request TEXT NOT NULL, node TEXT NOT NULL, err INTEGER NOT NULL,
    value INTEGER NOT NULL, count INTEGER NOT NULL);
CREATE INDEX fail_rule_request ON fail_rule (request);
CREATE TABLE mount (
    dir TEXT PRIMARY KEY, special TEXT NOT NULL, type TEXT NOT NULL,
    options TEXT NOT NULL, overrides TEXT NOT NULL);
)sql";

// Waits for a lock that another process holds: a millisecond at a time, so
// that the next holder follows closely, for up to a minute (far beyond any
// queue of requests the host's programs form).
int wait_for_lock(void*, int count) {
    constexpr int longest = 60000;
    if (count >= longest) return 0;
    const timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
    return 1;
}

bool file_identity(const std::string& path, std::uint64_t* device, std::uint64_t* inode) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    *device = static_cast<std::uint64_t>(st.st_dev);
    *inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

// The process's connection; in a forked child it is the parent's, which the
// child leaves alone (closing it could disturb the parent's locks).
std::unique_ptr<state_db>& current() {
    static std::unique_ptr<state_db> db;
    return db;
}

// A connection made before a fork is the parent's: the child neither uses nor
// closes it (its locks and shared memory are the parent's), but keeps it
// reachable for the rest of its life, so a leak check at its exit sees
// nothing lost.
void set_aside_inherited(std::unique_ptr<state_db>& db) {
    static auto* inherited = new std::vector<state_db*>;
    inherited->push_back(db.release());
}

}  // namespace

statement::statement(state_db* db, sqlite3_stmt* stmt, bool owned)
    : db_(db), stmt_(stmt), owned_(owned), failed_(stmt == nullptr) {}

statement::statement(statement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), owned_(other.owned_), failed_(other.failed_) {
    other.stmt_ = nullptr;
    other.owned_ = false;
}

statement::~statement() {
    if (stmt_ == nullptr) return;
    if (owned_) {
        sqlite3_finalize(stmt_);
        return;
    }
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

void statement::fail() {
    if (!failed_ && db_ != nullptr) db_->note_failure("");
    failed_ = true;
}

statement& statement::bind(int index, std::int64_t value) {
    if (!failed_ && sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail();
    return *this;
}

statement& statement::bind(int index, std::string_view text) {
    // An empty view may have no data; SQLite takes a null pointer as NULL.
    if (!failed_ && sqlite3_bind_text(stmt_, index, text.empty() ? "" : text.data(),
                                      static_cast<int>(text.size()),
                                      SQLITE_TRANSIENT) != SQLITE_OK) {
        fail();
    }
    return *this;
}

bool statement::row() {
    if (failed_) return false;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) fail();
    return false;
}

bool statement::run() {
    while (row()) {
    }
    return !failed_;
}

std::int64_t statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string statement::text(int column) const {
    const auto* bytes = sqlite3_column_text(stmt_, column);
    const int n = sqlite3_column_bytes(stmt_, column);
    return bytes != nullptr ? std::string(reinterpret_cast<const char*>(bytes),
                                          static_cast<std::size_t>(n))
                            : std::string();
}

state_db::~state_db() {
    for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
    if (db_ != nullptr) sqlite3_close(db_);
}

void state_db::note_failure(std::string_view what) {
    error_ = path_ + ": ";
    if (!what.empty()) {
        error_.append(what);
        error_ += ": ";
    }
    error_ += db_ != nullptr ? sqlite3_errmsg(db_) : "cannot open the database";
}

bool state_db::open(const std::string& path, bool create, std::string* error) {
    path_ = path;
    pid_ = ::getpid();
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE : 0);
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        note_failure("cannot open the host's state");
        *error = error_;
        return false;
    }
    sqlite3_busy_handler(db_, wait_for_lock, nullptr);
    // Nothing is flushed to the disk: a commit is in the operating system's
    // hands once written, so a killed process loses nothing it committed; only
    // the real machine going down, which a simulated host does not survive
    // anyway, could lose the last commits.
    if (sqlite3_exec(db_, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr) != SQLITE_OK) {
        note_failure("cannot set up the host's state");
        *error = error_;
        return false;
    }
    if (!create) {
        statement version = prepare("PRAGMA user_version");
        if (!version.row()) {
            note_failure("cannot read the host's state");
            *error = error_;
            return false;
        }
        if (version.integer(0) != schema_version) {
            *error = path + ": not the state of a host of this version (schema " +
                     std::to_string(version.integer(0)) + ", not " +
                     std::to_string(schema_version) + ")";
            return false;
        }
    }
    if (!file_identity(path, &device_, &inode_)) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool state_db::create(const sim_root& root, std::string* error) {
    state_db db;
    if (!db.open(root.state_path(state_db_file), true, error)) return false;
    const std::string setup = "PRAGMA journal_mode = WAL; BEGIN; " + std::string(schema) +
                              "PRAGMA user_version = " + std::to_string(schema_version) +
                              "; COMMIT;";
    if (sqlite3_exec(db.db_, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        db.note_failure("cannot make the host's state");
        *error = db.error_;
        return false;
    }
    return true;
}

state_db* state_db::of(const sim_root& root, std::string* error) {
    auto& db = current();
    if (db && db->pid_ != ::getpid()) set_aside_inherited(db);
    const std::string path = root.state_path(state_db_file);
    if (db && db->path_ == path) {
        // Inside a transaction the file cannot have changed; outside one a
        // test may have made a new host at the path of an old one.
        std::uint64_t device = 0, inode = 0;
        if (db->depth_ > 0 ||
            (file_identity(path, &device, &inode) && device == db->device_ && inode == db->inode_)) {
            return db.get();
        }
    }
    if (db && db->depth_ > 0) {
        *error = path + ": the state of another host is in use";
        return nullptr;
    }
    db.reset();
    std::unique_ptr<state_db> fresh(new state_db);
    if (!fresh->open(path, false, error)) return nullptr;
    db = std::move(fresh);
    return db.get();
}

statement state_db::prepare(const char* sql) {
    auto it = cache_.find(sql);
    if (it != cache_.end() && !sqlite3_stmt_busy(it->second)) return statement(this, it->second, false);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
        note_failure("");
        sqlite3_finalize(stmt);
        return statement(this, nullptr, false);
    }
    // One in use already (a statement stepped while the same one is run
    // again) gets a copy of its own for this use.
    if (it != cache_.end()) return statement(this, stmt, true);
    cache_.emplace(sql, stmt);
    return statement(this, stmt, false);
}

transaction::transaction(const sim_root& root, mode m) {
    state_db* db = state_db::of(root, &error_);
    if (db == nullptr) return;
    if (db->depth_ == 0) {
        const char* begin = m == mode::write ? "BEGIN IMMEDIATE" : "BEGIN";
        if (sqlite3_exec(db->db_, begin, nullptr, nullptr, nullptr) != SQLITE_OK) {
            db->note_failure("cannot begin a transaction");
            error_ = db->error();
            return;
        }
        db->doomed_ = false;
    }
    ++db->depth_;
    db_ = db;
}

bool transaction::commit() {
    if (db_ == nullptr || done_) return false;
    done_ = true;
    if (db_->depth_ > 1) {
        --db_->depth_;
        return true;
    }
    db_->depth_ = 0;
    if (db_->doomed_) {
        sqlite3_exec(db_->db_, "ROLLBACK", nullptr, nullptr, nullptr);
        db_->error_ = db_->path_ + ": a step of the transaction failed: nothing changed";
        return false;
    }
    if (sqlite3_exec(db_->db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        db_->note_failure("cannot commit");
        sqlite3_exec(db_->db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return true;
}

transaction::~transaction() {
    if (db_ == nullptr || done_) return;
    if (db_->depth_ > 1) {
        --db_->depth_;
        db_->doomed_ = true;
        return;
    }
    db_->depth_ = 0;
    sqlite3_exec(db_->db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace kest::sim
