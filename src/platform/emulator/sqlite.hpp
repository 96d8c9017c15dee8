#pragma once
// A small SQLite layer for the service: a pool of connections on one database, cached prepared
// statements, parameters always bound (never pasted into SQL), and one transaction per request.
//
// Reads run in parallel on their own connections (WAL lets readers proceed beside the writer).
// Writes queue in-process for the one writer connection, without SQLite's busy-sleep back-off,
// and commit in groups: the writes waiting together run one after another inside one
// transaction, each in a savepoint of its own, and one commit (one sync to disk) ends them
// all. Each write is still all or nothing, and none returns before its data is on disk
// (synchronous=FULL).

#include <sqlite3.h>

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
#include <unordered_map>
#include <vector>

namespace korvel::emulator::sql {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Connection;

// One run of a prepared statement. Parameters are bound at construction; the statement is
// reset when the Query goes away, so a cached statement can be reused by the next request.
class Query {
 public:
  Query(Query&& other) noexcept;
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  ~Query();

  bool next();  // steps to the next row; false when done
  bool isNull(int col) const;
  std::string text(int col) const;
  std::optional<std::string> optText(int col) const;
  std::int64_t i64(int col) const;
  std::optional<std::int64_t> optI64(int col) const;

 private:
  friend class Connection;
  Query(sqlite3_stmt* stmt, bool owned, bool* inUse, sqlite3* db);
  sqlite3_stmt* stmt_;
  bool owned_;
  bool* inUse_;
  sqlite3* db_;
};

class Connection {
 public:
  Connection(const std::string& path, bool file);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  template <class... A>
  Query query(std::string_view sql, const A&... args) {
    Query q = prepare(sql);
    int i = 0;
    (bindOne(q.stmt_, ++i, args), ...);
    return q;
  }
  // Runs a statement that returns no rows; returns the number of rows it changed.
  template <class... A>
  int exec(std::string_view sql, const A&... args) {
    Query q = query(sql, args...);
    q.next();
    return sqlite3_changes(db_);
  }
  // Runs a script of several statements without parameters (schema migrations).
  void script(const std::string& sql);
  sqlite3* handle() const { return db_; }

 private:
  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    bool inUse = false;
  };
  Query prepare(std::string_view sql);
  void bindOne(sqlite3_stmt* s, int i, std::string_view v);
  void bindOne(sqlite3_stmt* s, int i, const std::string& v) { bindOne(s, i, std::string_view(v)); }
  void bindOne(sqlite3_stmt* s, int i, const char* v) { bindOne(s, i, std::string_view(v)); }
  void bindOne(sqlite3_stmt* s, int i, std::int64_t v);
  void bindOne(sqlite3_stmt* s, int i, int v) { bindOne(s, i, static_cast<std::int64_t>(v)); }
  void bindOne(sqlite3_stmt* s, int i, unsigned v) { bindOne(s, i, static_cast<std::int64_t>(v)); }
  void bindOne(sqlite3_stmt* s, int i, bool v) { bindOne(s, i, static_cast<std::int64_t>(v)); }
  void bindOne(sqlite3_stmt* s, int i, std::nullptr_t);
  template <class T>
  void bindOne(sqlite3_stmt* s, int i, const std::optional<T>& v) {
    if (v)
      bindOne(s, i, *v);
    else
      bindOne(s, i, nullptr);
  }

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, Cached> cache_;
};

// A migration takes the schema from version (index) to version (index + 1).
using Migration = std::function<void(Connection&)>;

class Database {
 public:
  // `path` is a file name or ":memory:". Applies the migrations that the file has not seen yet.
  Database(const std::string& path, const std::vector<Migration>& migrations, unsigned readers = 4);
  ~Database();

  // Runs `fn` atomically: a plain read transaction for reads; for writes a savepoint inside a
  // group commit (see above), possibly on another caller's thread. An exception from `fn`
  // undoes everything `fn` did and propagates; so does a failed commit. Returns only once the
  // write is durable.
  void transaction(bool write, const std::function<void(Connection&)>& fn);

  int schemaVersion() const { return version_; }

 private:
  std::unique_ptr<Connection> open();

  std::string path_;
  bool file_;
  int version_ = 0;
  struct Job {
    const std::function<void(Connection&)>* fn;
    std::exception_ptr error;
    bool done = false;
  };
  void runGroup(const std::vector<Job*>& group);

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
