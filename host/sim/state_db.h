// The simulated host's state database, R/.sim/state.db: the node table, the
// substitute driver's state, the volume manager's database, the mounts and the
// fail rules, each a store of its own over this connection (node_table.h,
// driver_state.h, volume_db.h, mount_records.h, fail_rules.h). The schema is
// described in tools/README.md.
//
// A process opens the database once, on first use, and keeps its prepared
// statements; a forked child never touches its parent's connection but opens
// its own. The database runs with a write-ahead log and a busy timeout, so
// concurrent processes are serialised by its own locking, and every change is
// made inside a transaction: a process killed at any instant leaves the state
// as it was before the transaction or after it. None of this is a counted
// host call: the database's I/O is the host's own bookkeeping.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace kest::sim {

class sim_root;
class state_db;

inline constexpr std::string_view state_db_file = "state.db";

// One use of a prepared statement: bound, stepped, then reset (its bindings
// cleared) when it goes, so that the cached statement is ready for the next.
class statement {
public:
    statement(statement&& other) noexcept;
    statement& operator=(statement&&) = delete;
    statement(const statement&) = delete;
    ~statement();

    // Parameters are numbered from 1.
    statement& bind(int index, std::int64_t value);
    statement& bind(int index, std::string_view text);

    // Steps to the next row: true while there is one, false at the end or on
    // failure (then failed() is set and the connection's error() says why).
    bool row();
    // Steps to completion (a change); false on failure.
    bool run();
    bool failed() const { return failed_; }

    // Columns of the current row, numbered from 0.
    std::int64_t integer(int column) const;
    std::string text(int column) const;

private:
    friend class state_db;
    statement(state_db* db, sqlite3_stmt* stmt, bool owned);
    void fail();

    state_db* db_;
    sqlite3_stmt* stmt_;
    bool owned_;  // prepared for this use alone (the cached one was in use): finalized
    bool failed_;
};

class state_db {
public:
    // The process's connection to root's database: opened on first use, and
    // anew in a forked child or for another root. Null with a message when the
    // database cannot be opened or is not one of this host.
    static state_db* of(const sim_root& root, std::string* error);

    // Creates the database of a new host with every table (for init_root).
    static bool create(const sim_root& root, std::string* error);

    ~state_db();
    state_db(const state_db&) = delete;
    state_db& operator=(const state_db&) = delete;

    // The statement of sql, prepared once per connection (sql is a literal:
    // its address keys the cache). A statement that cannot be prepared is
    // failed from the start.
    statement prepare(const char* sql);

    // The message of the last failure, naming the database.
    const std::string& error() const { return error_; }
    // Records a failure of the connection as error().
    void note_failure(std::string_view what);

private:
    friend class transaction;
    state_db() = default;
    bool open(const std::string& path, bool create, std::string* error);

    sqlite3* db_ = nullptr;
    std::string path_;
    std::uint64_t device_ = 0;  // the database file's identity, to notice a new host
    std::uint64_t inode_ = 0;   // at the same path
    int pid_ = 0;
    int depth_ = 0;         // transactions open, the outermost first
    bool doomed_ = false;   // an inner transaction ended without committing
    std::string error_;
    std::unordered_map<const char*, sqlite3_stmt*> cache_;  // by the text's address
};

// A transaction on root's database, rolled back unless committed. A write
// transaction takes the database's write lock at once (BEGIN IMMEDIATE), so
// that what it reads stays true until it commits. A transaction begun while
// another is open joins it: only the outermost commits, and one that ends
// without committing makes the outermost roll back.
class transaction {
public:
    enum class mode { read, write };
    transaction(const sim_root& root, mode m);
    ~transaction();
    transaction(const transaction&) = delete;
    transaction& operator=(const transaction&) = delete;

    // Whether the transaction began; otherwise error() says why. The second
    // form also puts the reason into *error when it did not.
    bool ok() const { return db_ != nullptr; }
    bool ok(std::string* error) const {
        if (!ok()) *error = error_;
        return ok();
    }
    state_db& db() { return *db_; }
    const std::string& error() const { return db_ != nullptr ? db_->error() : error_; }

    // Commits (the outermost; an inner one only ends); false with error().
    bool commit();

private:
    state_db* db_ = nullptr;
    bool done_ = false;
    std::string error_;
};

}  // namespace kest::sim
