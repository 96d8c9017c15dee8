#include "platform/emulator/sqlite.hpp"

#include <fcntl.h>
#include <unistd.h>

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
}  // namespace

Query::Query(sqlite3_stmt* stmt, bool owned, bool* inUse, sqlite3* db)
    : stmt_(stmt), owned_(owned), inUse_(inUse), db_(db) {}

Query::Query(Query&& o) noexcept : stmt_(o.stmt_), owned_(o.owned_), inUse_(o.inUse_), db_(o.db_) {
  o.stmt_ = nullptr;
  o.inUse_ = nullptr;
}

Query::~Query() {
  if (!stmt_) return;
  if (owned_) {
    sqlite3_finalize(stmt_);
  } else {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    if (inUse_) *inUse_ = false;
  }
}

bool Query::next() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, "SQLite step failed");
}

bool Query::isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::string Query::text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
}

std::optional<std::string> Query::optText(int col) const {
  if (isNull(col)) return std::nullopt;
  return text(col);
}

std::int64_t Query::i64(int col) const { return sqlite3_column_int64(stmt_, col); }

std::optional<std::int64_t> Query::optI64(int col) const {
  if (isNull(col)) return std::nullopt;
  return i64(col);
}

Connection::Connection(const std::string& path, bool file) {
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
  if (file) script("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
}

Connection::~Connection() {
  for (auto& [sql, c] : cache_) sqlite3_finalize(c.stmt);
  sqlite3_close(db_);
}

void Connection::script(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw Error("SQL failed: " + msg);
  }
}

Query Connection::prepare(std::string_view sql) {
  auto [it, fresh] = cache_.try_emplace(std::string(sql));
  Cached& c = it->second;
  if (fresh || c.inUse) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), fresh ? SQLITE_PREPARE_PERSISTENT : 0, &stmt,
                           nullptr) != SQLITE_OK) {
      if (fresh) cache_.erase(it);
      fail(db_, "SQL prepare failed");
    }
    // A statement still stepping (a nested query with the same text) gets a private copy.
    if (!fresh) return Query(stmt, true, nullptr, db_);
    c.stmt = stmt;
  }
  c.inUse = true;
  return Query(c.stmt, false, &c.inUse, db_);
}

void Connection::bindOne(sqlite3_stmt* s, int i, std::string_view v) {
  if (sqlite3_bind_text64(s, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    fail(db_, "SQL bind failed");
}

void Connection::bindOne(sqlite3_stmt* s, int i, std::int64_t v) {
  if (sqlite3_bind_int64(s, i, v) != SQLITE_OK) fail(db_, "SQL bind failed");
}

void Connection::bindOne(sqlite3_stmt* s, int i, std::nullptr_t) {
  if (sqlite3_bind_null(s, i) != SQLITE_OK) fail(db_, "SQL bind failed");
}

Database::Database(const std::string& path, const std::vector<Migration>& migrations, unsigned readers)
    : path_(path), file_(path != ":memory:" && !path.empty()) {
  // The database holds players' data: a new file is the owner's alone. SQLite gives its WAL
  // and shared-memory files the database file's permissions, so they follow. An existing file
  // keeps the permissions it has.
  if (file_) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  writer_ = open();
  // An in-memory database exists once per connection, so there every request shares the one.
  if (file_)
    for (unsigned i = 0; i < readers; ++i) readers_.push_back(open());
  for (auto& r : readers_) idle_.push_back(r.get());

  Connection& c = *writer_;
  {
    auto q = c.query("PRAGMA user_version");
    q.next();
    version_ = static_cast<int>(q.i64(0));
  }
  if (version_ > static_cast<int>(migrations.size()))
    throw Error("database '" + path + "' has schema version " + std::to_string(version_) +
                ", newer than this program knows (" + std::to_string(migrations.size()) + ")");
  for (; version_ < static_cast<int>(migrations.size()); ++version_) {
    c.script("BEGIN IMMEDIATE");
    try {
      migrations[static_cast<std::size_t>(version_)](c);
      c.script("PRAGMA user_version=" + std::to_string(version_ + 1));
      c.script("COMMIT");
    } catch (...) {
      c.script("ROLLBACK");
      throw;
    }
  }
}

Database::~Database() = default;

std::unique_ptr<Connection> Database::open() { return std::make_unique<Connection>(path_, file_); }

void Database::transaction(bool write, const std::function<void(Connection&)>& fn) {
  if (write || readers_.empty()) {
    // The caller that finds no group running leads one: it takes every write queued so far
    // (its own among them), runs them, commits and wakes their callers. The others wait.
    Job mine{&fn, nullptr, false};
    std::unique_lock<std::mutex> lock(queueLock_);
    queue_.push_back(&mine);
    while (!mine.done) {
      if (leading_) {
        groupDone_.wait(lock);
        continue;
      }
      leading_ = true;
      std::vector<Job*> group;
      group.swap(queue_);
      lock.unlock();
      runGroup(group);
      lock.lock();
      leading_ = false;
      for (Job* j : group) j->done = true;
      groupDone_.notify_all();
    }
    if (mine.error) std::rethrow_exception(mine.error);
    return;
  }

  Connection* c = nullptr;
  {
    std::unique_lock<std::mutex> lock(poolLock_);
    poolFree_.wait(lock, [&] { return !idle_.empty(); });
    c = idle_.back();
    idle_.pop_back();
  }
  struct GiveBack {
    Database* db;
    Connection* c;
    ~GiveBack() {
      {
        std::lock_guard<std::mutex> lock(db->poolLock_);
        db->idle_.push_back(c);
      }
      db->poolFree_.notify_one();
    }
  } giveBack{this, c};
  c->exec("BEGIN");
  try {
    fn(*c);
    c->exec("COMMIT");
  } catch (...) {
    if (!sqlite3_get_autocommit(c->handle())) sqlite3_exec(c->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void Database::runGroup(const std::vector<Job*>& group) {
  Connection& c = *writer_;
  auto failAll = [&](std::exception_ptr e) {
    for (Job* j : group)
      if (!j->error) j->error = e;
    if (!sqlite3_get_autocommit(c.handle())) sqlite3_exec(c.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  };
  try {
    c.exec("BEGIN IMMEDIATE");
  } catch (...) {
    failAll(std::current_exception());
    return;
  }
  for (Job* j : group) {
    try {
      c.exec("SAVEPOINT request");
    } catch (...) {
      failAll(std::current_exception());
      return;
    }
    try {
      (*j->fn)(c);
      c.exec("RELEASE request");
    } catch (...) {
      j->error = std::current_exception();
      // Some failures (a full disk, an I/O error) make SQLite drop the whole transaction; then
      // the writes before this one are gone too and must not be reported as done.
      const bool transactionLost = sqlite3_get_autocommit(c.handle()) != 0 ||
                                   sqlite3_exec(c.handle(), "ROLLBACK TO request; RELEASE request", nullptr,
                                                nullptr, nullptr) != SQLITE_OK;
      if (transactionLost) {
        failAll(std::make_exception_ptr(
            Error("the write was lost with its group: " + std::string(sqlite3_errmsg(c.handle())))));
        return;
      }
    }
  }
  try {
    c.exec("COMMIT");
  } catch (...) {
    failAll(std::current_exception());
  }
}

}  // namespace korvel::emulator::sql
