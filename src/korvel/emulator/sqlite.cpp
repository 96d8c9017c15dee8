#include "korvel/emulator/sqlite.hpp"

#include <sqlite3.h>

#include <chrono>
#include <thread>
#include <unordered_map>

namespace korvel::emulator::sql {

namespace {
// SQLite's memory statistics take one process-wide mutex on every allocation, which serialises
// all connections (readers on eight threads ran no faster than on one). Nothing here reads the
// statistics. The setting only takes before SQLite initialises, so it is made at load time;
// later it is refused harmlessly.
[[maybe_unused]] const bool kNoMemoryStatistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  throw Error(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

class SqliteStatement final : public Statement {
 public:
  // `inUse` null: a private statement, finalised when its run is over.
  SqliteStatement(sqlite3_stmt* stmt, sqlite3* db, bool* inUse) : stmt_(stmt), db_(db), inUse_(inUse) {}
  ~SqliteStatement() override { sqlite3_finalize(stmt_); }

  void bind(int i, std::string_view v) override {
    if (sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
      fail(db_, "SQL bind failed");
  }
  void bind(int i, std::int64_t v) override {
    if (sqlite3_bind_int64(stmt_, i, v) != SQLITE_OK) fail(db_, "SQL bind failed");
  }
  void bindNull(int i) override {
    if (sqlite3_bind_null(stmt_, i) != SQLITE_OK) fail(db_, "SQL bind failed");
  }
  bool step() override {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, "SQLite step failed");
  }
  bool isNull(int col) const override { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::string text(int col) const override {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
  }
  std::int64_t i64(int col) const override { return sqlite3_column_int64(stmt_, col); }
  int changes() const override { return sqlite3_changes(db_); }
  void finish() noexcept override {
    if (!inUse_) {
      delete this;
      return;
    }
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *inUse_ = false;
  }

 private:
  sqlite3_stmt* stmt_;
  sqlite3* db_;
  bool* inUse_;
};

class SqliteConnection final : public Connection {
 public:
  SqliteConnection(const std::string& path, bool file) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      db_ = nullptr;
      throw Error("cannot open database '" + path + "': " + msg);
    }
    sqlite3_extended_result_codes(db_, 1);
    // Another process on the same file (a second server) waits rather than failing at once.
    sqlite3_busy_timeout(db_, 5000);
    script("PRAGMA foreign_keys=ON;");
    if (file) {
      // Turning a new file to WAL needs it alone, and the busy wait does not cover that: a
      // second server opening the same new file at the same moment tries again for a while.
      for (int tries = 0;; ++tries) {
        const int rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) break;
        if ((rc & 0xff) != SQLITE_BUSY || tries >= 500) fail(db_, "SQL failed");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      script("PRAGMA synchronous=FULL;");
    }
  }
  ~SqliteConnection() override {
    cache_.clear();
    sqlite3_close(db_);
  }

  void script(const std::string& sql) override {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "unknown error";
      sqlite3_free(err);
      throw Error("SQL failed: " + msg);
    }
  }
  Dialect dialect() const override { return Dialect::SQLite; }

  void begin(bool write) override { exec(write ? "BEGIN IMMEDIATE" : "BEGIN"); }
  void commit() override { exec("COMMIT"); }
  void rollback() noexcept override {
    if (inTransaction()) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  bool inTransaction() const override { return !sqlite3_get_autocommit(db_); }
  int beginMigration() override {
    begin(true);
    auto q = query("PRAGMA user_version");
    q.next();
    return static_cast<int>(q.i64(0));
  }
  void setSchemaVersion(int version) override { script("PRAGMA user_version=" + std::to_string(version)); }

 protected:
  Statement* prepare(std::string_view sql) override {
    auto [it, fresh] = cache_.try_emplace(std::string(sql));
    Cached& c = it->second;
    if (fresh || c.inUse) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), fresh ? SQLITE_PREPARE_PERSISTENT : 0,
                             &stmt, nullptr) != SQLITE_OK) {
        if (fresh) cache_.erase(it);
        fail(db_, "SQL prepare failed");
      }
      // A statement still stepping (a nested query with the same text) gets a private copy.
      if (!fresh) return new SqliteStatement(stmt, db_, nullptr);
      c.stmt = std::make_unique<SqliteStatement>(stmt, db_, &c.inUse);
    }
    c.inUse = true;
    return c.stmt.get();
  }

 private:
  struct Cached {
    std::unique_ptr<SqliteStatement> stmt;
    bool inUse = false;
  };
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, Cached> cache_;
};

}  // namespace

std::unique_ptr<Connection> openSqlite(const std::string& path, bool file) {
  return std::make_unique<SqliteConnection>(path, file);
}

}  // namespace korvel::emulator::sql
