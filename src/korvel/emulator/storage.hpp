#pragma once
// The service's storage: one database behind a small interface, on SQLite (a file or memory) or
// on PostgreSQL (a postgresql:// URL). Parameters are always bound, never pasted into SQL, and
// every request runs in one transaction.
//
// SQL is written once, in the words both engines share, with `?` for parameters. Table
// definitions too: the PostgreSQL side maps INTEGER to BIGINT (times here are milliseconds),
// INTEGER PRIMARY KEY to an identity column, and gives every table the `rowid` that SQLite has of
// itself, so "ORDER BY rowid" keeps meaning the order rows were first written in.
//
// Reads run in parallel on connections of their own, each on one consistent snapshot. Writes
// queue in-process for the one writer connection and commit in groups: the writes waiting
// together run one after another inside one transaction, each in a savepoint of its own, and one
// commit (one sync to disk) ends them all. Each write is still all or nothing, and none returns
// before its data is durable.
//
// Several processes may share one PostgreSQL database: write transactions are serializable, so
// their outcome is that of some order one after another, as with SQLite's single writer. When
// the database refuses a group for a conflict with another process, the whole group is undone
// and its writes run again one by one until each gets through; no caller sees the conflict.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::emulator::sql {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& what, bool conflict = false) : std::runtime_error(what), conflict_(conflict) {}
  // The database refused the transaction for a conflict with a concurrent one: running it again
  // may succeed.
  bool conflict() const { return conflict_; }

 private:
  bool conflict_;
};

enum class Dialect { SQLite, PostgreSQL };

// Whether `location` names a PostgreSQL database (a postgresql:// or postgres:// URL) rather than
// an SQLite file.
bool isPostgresUrl(std::string_view location);
// The location as it may be shown or logged: a URL's password is replaced by "***".
std::string redacted(std::string_view location);

// One run of a prepared statement, as a driver gives it.
class Statement {
 public:
  virtual ~Statement() = default;
  virtual void bind(int i, std::string_view v) = 0;
  virtual void bind(int i, std::int64_t v) = 0;
  virtual void bindNull(int i) = 0;
  virtual bool step() = 0;
  virtual bool isNull(int col) const = 0;
  virtual std::string text(int col) const = 0;
  virtual std::int64_t i64(int col) const = 0;
  // Rows the statement changed.
  virtual int changes() const = 0;
  // The run is over: a cached statement is made ready for the next one, a private one goes.
  virtual void finish() noexcept = 0;
};

// One run of a prepared statement. Parameters are bound at construction; the statement is made
// ready for reuse when the Query goes away.
class Query {
 public:
  explicit Query(Statement* s) : s_(s) {}
  Query(Query&& other) noexcept : s_(other.s_) { other.s_ = nullptr; }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  ~Query() {
    if (s_) s_->finish();
  }

  bool next() { return s_->step(); }  // steps to the next row; false when done
  bool isNull(int col) const { return s_->isNull(col); }
  std::string text(int col) const { return s_->text(col); }
  std::optional<std::string> optText(int col) const {
    if (isNull(col)) return std::nullopt;
    return text(col);
  }
  std::int64_t i64(int col) const { return s_->i64(col); }
  std::optional<std::int64_t> optI64(int col) const {
    if (isNull(col)) return std::nullopt;
    return i64(col);
  }
  int changes() const { return s_->changes(); }

 private:
  friend class Connection;
  Statement* s_;
};

class Connection {
 public:
  virtual ~Connection() = default;
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  template <class... A>
  Query query(std::string_view sql, const A&... args) {
    Query q(prepare(sql));
    int i = 0;
    (bindOne(*q.s_, ++i, args), ...);
    return q;
  }
  // Runs a statement that returns no rows; returns the number of rows it changed.
  template <class... A>
  int exec(std::string_view sql, const A&... args) {
    Query q = query(sql, args...);
    q.next();
    return q.changes();
  }
  // Runs a script of several statements without parameters (schema migrations). Table
  // definitions are mapped to the dialect (see the top of this file).
  virtual void script(const std::string& sql) = 0;
  virtual Dialect dialect() const = 0;

  // --- For Database: transactions and the schema version ------------------------------------
  virtual void begin(bool write) = 0;
  virtual void commit() = 0;
  // Undoes the open transaction, if any. Never throws.
  virtual void rollback() noexcept = 0;
  virtual bool inTransaction() const = 0;
  // Whether a statement of the open transaction failed for a conflict with another one (the
  // transaction must then be run again as a whole, even if the failure was caught).
  virtual bool conflicted() const { return false; }
  // Begins the transaction of one migration, keeping other processes from migrating at the
  // same time, and returns the schema version it finds (committed by anyone before).
  virtual int beginMigration() = 0;
  virtual void setSchemaVersion(int version) = 0;
  // Before a transaction: reconnects a connection the server dropped. Throws when it cannot.
  virtual void ensureOpen() {}
  // Whether the server dropped the connection (a restart, a fail-over).
  virtual bool lost() const { return false; }

 protected:
  virtual Statement* prepare(std::string_view sql) = 0;

 private:
  static void bindOne(Statement& s, int i, std::string_view v) { s.bind(i, v); }
  static void bindOne(Statement& s, int i, const std::string& v) { s.bind(i, std::string_view(v)); }
  static void bindOne(Statement& s, int i, const char* v) { s.bind(i, std::string_view(v)); }
  static void bindOne(Statement& s, int i, std::int64_t v) { s.bind(i, v); }
  static void bindOne(Statement& s, int i, int v) { s.bind(i, static_cast<std::int64_t>(v)); }
  static void bindOne(Statement& s, int i, unsigned v) { s.bind(i, static_cast<std::int64_t>(v)); }
  static void bindOne(Statement& s, int i, bool v) { s.bind(i, static_cast<std::int64_t>(v)); }
  static void bindOne(Statement& s, int i, std::nullptr_t) { s.bindNull(i); }
  template <class T>
  static void bindOne(Statement& s, int i, const std::optional<T>& v) {
    if (v)
      bindOne(s, i, *v);
    else
      s.bindNull(i);
  }
};

// One connection of its own to the database at `location` (see Database), outside any pool.
std::unique_ptr<Connection> connect(const std::string& location);

// A migration takes the schema from version (index) to version (index + 1).
using Migration = std::function<void(Connection&)>;

class Database {
 public:
  // `location` is an SQLite file name, ":memory:", or a postgresql:// URL. Applies the
  // migrations that the database has not seen yet.
  Database(const std::string& location, const std::vector<Migration>& migrations, unsigned readers = 4);
  ~Database();

  // Runs `fn` atomically: a read-only transaction on one snapshot for reads; for writes a
  // savepoint inside a group commit (see above), possibly on another caller's thread. `fn` may
  // run more than once (after a conflict with another process's writes, or on a new connection
  // when the server dropped the old one), so each run must start afresh. An exception from
  // `fn` undoes everything `fn` did and propagates; so does a failed commit. Returns only once
  // the write is durable.
  void transaction(bool write, const std::function<void(Connection&)>& fn);

  int schemaVersion() const { return version_; }
  Dialect dialect() const { return writer_->dialect(); }

 private:
  std::unique_ptr<Connection> open();

  std::string location_;
  bool postgres_;
  bool file_;
  int version_ = 0;
  struct Job {
    const std::function<void(Connection&)>* fn;
    std::exception_ptr error;
    bool done = false;
  };
  // Runs the group once; false when it conflicted with another process and must run again.
  bool runGroup(const std::vector<Job*>& group);
  void runGroupToEnd(const std::vector<Job*>& group);

  std::unique_ptr<Connection> writer_;
  std::mutex queueLock_;  // guards queue_ and leading_
  std::condition_variable groupDone_;
  std::vector<Job*> queue_;
  bool leading_ = false;  // a caller is running a group on the writer
  std::mutex poolLock_;
  std::condition_variable poolFree_;
  std::vector<std::unique_ptr<Connection>> readers_;
  std::vector<Connection*> idle_;
};

}  // namespace korvel::emulator::sql
