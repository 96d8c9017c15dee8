#include "korvel/emulator/storage.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "korvel/emulator/postgres.hpp"
#include "korvel/emulator/sqlite.hpp"

namespace korvel::emulator::sql {

bool isPostgresUrl(std::string_view location) {
  return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::string redacted(std::string_view location) {
  if (!isPostgresUrl(location)) return std::string(location);
  // scheme://user:password@host...: only the part between the first ':' after the scheme and
  // the last '@' before the path is secret.
  const std::size_t start = location.find("://") + 3;
  std::size_t end = location.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = location.size();
  const std::size_t at = location.rfind('@', end);
  std::string out(location);
  if (at != std::string_view::npos && at >= start) {
    const std::size_t colon = location.find(':', start);
    if (colon != std::string_view::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
  }
  // A password may also come as a parameter.
  const std::size_t q = out.find('?');
  if (q != std::string::npos) {
    std::size_t p = q;
    while ((p = out.find("password=", p)) != std::string::npos) {
      if (out[p - 1] == '?' || out[p - 1] == '&') {
        const std::size_t valueEnd = out.find('&', p);
        out.replace(p + 9, (valueEnd == std::string::npos ? out.size() : valueEnd) - p - 9, "***");
      }
      p += 9;
    }
  }
  return out;
}

Database::Database(const std::string& location, const std::vector<Migration>& migrations, unsigned readers)
    : location_(location),
      postgres_(isPostgresUrl(location)),
      file_(!postgres_ && location != ":memory:" && !location.empty()) {
  // The database holds players' data: a new file is the owner's alone. SQLite gives its WAL
  // and shared-memory files the database file's permissions, so they follow. An existing file
  // keeps the permissions it has.
  if (file_) {
    const int fd = ::open(location.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  writer_ = open();
  // An in-memory database exists once per connection, so there every request shares the one.
  if (file_ || postgres_)
    for (unsigned i = 0; i < readers; ++i) readers_.push_back(open());
  for (auto& r : readers_) idle_.push_back(r.get());

  // Each migration commits on its own; the version is read under the migration lock, so two
  // servers starting together on a new database migrate it once.
  Connection& c = *writer_;
  const int known = static_cast<int>(migrations.size());
  for (;;) {
    try {
      version_ = c.beginMigration();
      if (version_ > known)
        throw Error("database '" + redacted(location) + "' has schema version " + std::to_string(version_) +
                    ", newer than this program knows (" + std::to_string(known) + ")");
      if (version_ == known) {
        c.commit();
        break;
      }
      migrations[static_cast<std::size_t>(version_)](c);
      c.setSchemaVersion(version_ + 1);
      c.commit();
    } catch (...) {
      c.rollback();
      throw;
    }
  }
}

Database::~Database() = default;

std::unique_ptr<Connection> Database::open() { return connect(location_); }

std::unique_ptr<Connection> connect(const std::string& location) {
  if (isPostgresUrl(location)) return openPostgres(location);
  return openSqlite(location, location != ":memory:" && !location.empty());
}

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
      runGroupToEnd(group);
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
  // A connection the server dropped since its last use is noticed only when used: a read that
  // finds its connection lost runs once more on a new one (it changed nothing).
  for (int attempt = 0;; ++attempt) {
    c->ensureOpen();
    try {
      c->begin(false);
      fn(*c);
      c->commit();
      return;
    } catch (const Error&) {
      c->rollback();
      if (attempt == 0 && c->lost()) continue;
      throw;
    } catch (...) {
      c->rollback();
      throw;
    }
  }
}

void Database::runGroupToEnd(const std::vector<Job*>& group) {
  if (runGroup(group)) return;
  // The group conflicted with another process's writes. Its writes run again one by one, each
  // in a transaction of its own, so that one write colliding again holds up none of the others.
  // Conflicts are brief: a write runs again after a short, growing, random pause (so two
  // servers do not collide again in step), as long as it takes; only a database that keeps
  // refusing for a long time fails it.
  std::minstd_rand jitter(std::random_device{}());
  for (Job* j : group) {
    const std::vector<Job*> one{j};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (unsigned attempt = 0;; ++attempt) {
      j->error = nullptr;
      if (runGroup(one)) break;
      if (std::chrono::steady_clock::now() > deadline) {
        j->error = std::make_exception_ptr(Error("the write kept conflicting with other writers", true));
        break;
      }
      const unsigned ceiling = 200u << std::min(attempt, 6u);  // microseconds
      std::this_thread::sleep_for(std::chrono::microseconds(jitter() % ceiling));
    }
  }
}

bool Database::runGroup(const std::vector<Job*>& group) {
  Connection& c = *writer_;
  bool conflict = false;
  auto failAll = [&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const Error& err) {
      conflict = err.conflict() || c.conflicted();
    } catch (...) {
    }
    for (Job* j : group)
      if (!j->error) j->error = e;
    c.rollback();
  };
  try {
    c.ensureOpen();
    try {
      c.begin(true);
    } catch (const Error&) {
      // Dropped since its last use (nothing of this group was sent): once more on a new one.
      if (!c.lost()) throw;
      c.ensureOpen();
      c.begin(true);
    }
  } catch (...) {
    failAll(std::current_exception());
    return !conflict;
  }
  for (Job* j : group) {
    try {
      c.exec("SAVEPOINT request");
    } catch (...) {
      failAll(std::current_exception());
      return !conflict;
    }
    try {
      (*j->fn)(c);
      if (c.conflicted()) throw Error("the write conflicted with another writer", true);
      c.exec("RELEASE request");
    } catch (...) {
      if (c.conflicted()) {
        c.rollback();
        return false;
      }
      j->error = std::current_exception();
      // Some failures (a full disk, an I/O error) make the database drop the whole
      // transaction; then the writes before this one are gone too and must not be reported as
      // done.
      bool lost = !c.inTransaction();
      if (!lost) {
        try {
          c.exec("ROLLBACK TO request");
          c.exec("RELEASE request");
        } catch (...) {
          lost = true;
        }
      }
      if (lost) {
        failAll(std::make_exception_ptr(Error("the write was lost with its group")));
        return !conflict;
      }
    }
  }
  try {
    c.commit();
  } catch (...) {
    failAll(std::current_exception());
    return !conflict;
  }
  return true;
}

}  // namespace korvel::emulator::sql
