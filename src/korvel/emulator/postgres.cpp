#include "korvel/emulator/postgres.hpp"

#include <libpq-fe.h>

#include <charconv>
#include <cstring>
#include <regex>
#include <unordered_map>

namespace korvel::emulator::sql {

namespace {

constexpr Oid kBoolOid = 16;
// Serialisation failure and deadlock: the transaction lost a race with another one.
bool conflictState(const char* state) {
  return state && (std::strcmp(state, "40001") == 0 || std::strcmp(state, "40P01") == 0);
}

std::string message(PGconn* conn, const PGresult* res) {
  const char* m = res ? PQresultErrorMessage(res) : nullptr;
  if (!m || !*m) m = PQerrorMessage(conn);
  std::string out = m ? m : "unknown error";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// PostgreSQL's texts cannot hold the character 0, which JSON texts may (and a parameter in text
// form would end at it, unnoticed). Texts are stored with 0 written as \1 \2 and \1 as \1 \1, and
// read back undone, so every text comes back whole and equal texts stay equal.
constexpr char kEscape = '\1';

void encodeText(std::string_view v, std::string& out) {
  out.clear();
  if (v.find('\0') == std::string_view::npos && v.find(kEscape) == std::string_view::npos) {
    out.assign(v.data(), v.size());
    return;
  }
  out.reserve(v.size() + 8);
  for (const char ch : v) {
    if (ch == '\0' || ch == kEscape) {
      out += kEscape;
      out += ch == '\0' ? '\2' : kEscape;
    } else {
      out += ch;
    }
  }
}

std::string decodeText(const char* p, std::size_t n) {
  std::string out(p, n);
  if (out.find(kEscape) == std::string::npos) return out;
  std::size_t w = 0;
  for (std::size_t r = 0; r < out.size(); ++r, ++w) {
    if (out[r] == kEscape && r + 1 < out.size()) out[w] = out[++r] == '\2' ? '\0' : kEscape;
    else out[w] = out[r];
  }
  out.resize(w);
  return out;
}

// Owns one result.
struct Result {
  PGresult* r = nullptr;
  Result() = default;
  explicit Result(PGresult* res) : r(res) {}
  Result(Result&& o) noexcept : r(o.r) { o.r = nullptr; }
  Result& operator=(Result&& o) noexcept {
    std::swap(r, o.r);
    return *this;
  }
  ~Result() { PQclear(r); }
};

class PgConnection;

class PgStatement final : public Statement {
 public:
  // `inUse` null: a private run of a cached statement, deleted when it is over.
  PgStatement(PgConnection& conn, std::string name, int params, bool* inUse)
      : conn_(conn), name_(std::move(name)), inUse_(inUse), values_(static_cast<std::size_t>(params)),
        isNull_(static_cast<std::size_t>(params), true) {}

  void bind(int i, std::string_view v) override {
    encodeText(v, value(i));
    isNull_[index(i)] = false;
  }
  void bind(int i, std::int64_t v) override {
    value(i) = std::to_string(v);
    isNull_[index(i)] = false;
  }
  void bindNull(int i) override {
    value(i).clear();
    isNull_[index(i)] = true;
  }
  bool step() override;
  bool isNull(int col) const override { return PQgetisnull(result_.r, row_, col) != 0; }
  std::string text(int col) const override {
    return decodeText(PQgetvalue(result_.r, row_, col), static_cast<std::size_t>(PQgetlength(result_.r, row_, col)));
  }
  std::int64_t i64(int col) const override {
    const char* v = PQgetvalue(result_.r, row_, col);
    if (PQftype(result_.r, col) == kBoolOid) return *v == 't' ? 1 : 0;
    std::int64_t out = 0;
    std::from_chars(v, v + PQgetlength(result_.r, row_, col), out);  // a sum's numeric text reads as its integer part
    return out;
  }
  int changes() const override {
    const char* n = result_.r ? PQcmdTuples(result_.r) : "";
    return *n ? std::atoi(n) : 0;
  }
  void finish() noexcept override {
    if (!inUse_) {
      delete this;
      return;
    }
    result_ = Result();
    executed_ = false;
    for (std::size_t i = 0; i < isNull_.size(); ++i) isNull_[i] = true;
    *inUse_ = false;
  }

 private:
  std::size_t index(int i) const {
    if (i < 1 || static_cast<std::size_t>(i) > values_.size())
      throw Error("SQL bind failed: parameter " + std::to_string(i) + " of " + std::to_string(values_.size()));
    return static_cast<std::size_t>(i - 1);
  }
  std::string& value(int i) { return values_[index(i)]; }

  PgConnection& conn_;
  std::string name_;
  bool* inUse_;
  std::vector<std::string> values_;
  std::vector<bool> isNull_;
  Result result_;
  bool executed_ = false;
  int row_ = -1;
  int rows_ = 0;
};

class PgConnection final : public Connection {
 public:
  explicit PgConnection(const std::string& url) : url_(url) {
    conn_ = PQconnectdb(url.c_str());
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
      const std::string why = conn_ ? message(conn_, nullptr) : "out of memory";
      PQfinish(conn_);
      conn_ = nullptr;
      throw Error("cannot open database '" + redacted(url) + "': " + why);
    }
    configure();
  }
  ~PgConnection() override {
    cache_.clear();
    PQfinish(conn_);
  }

  void script(const std::string& sql) override { run(postgresTables(sql)); }
  Dialect dialect() const override { return Dialect::PostgreSQL; }

  // Writes are serializable: together with other servers' writes they end as if one after
  // another, as on SQLite. Reads see one snapshot and are never refused for a conflict.
  //
  // A read costs its statements' round trips and no more: its BEGIN travels with its first
  // statement, and its COMMIT is sent without waiting (the answer is read before the next use
  // of the connection). A read-only transaction has nothing to lose at its commit.
  void begin(bool write) override {
    settle();
    conflicted_ = false;
    if (write) {
      run("BEGIN ISOLATION LEVEL SERIALIZABLE");
    } else {
      pendingBegin_ = true;
      reading_ = true;
    }
  }
  void commit() override {
    if (reading_) {
      reading_ = false;
      if (pendingBegin_) {
        pendingBegin_ = false;  // no statement ran: nothing was begun
        return;
      }
      if (PQenterPipelineMode(conn_) && PQsendQueryParams(conn_, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0) &&
          PQpipelineSync(conn_) && PQflush(conn_) == 0) {
        commitInFlight_ = true;
        return;
      }
      settle();
    }
    Result r = run("COMMIT");
    // A transaction that had failed answers COMMIT with a rollback, not with an error.
    if (std::strcmp(PQcmdStatus(r.r), "COMMIT") != 0) throw Error("the transaction was rolled back", conflicted_);
  }
  void rollback() noexcept override {
    settle();
    reading_ = pendingBegin_ = false;
    if (!inTransaction()) return;
    PQclear(PQexec(conn_, "ROLLBACK"));
  }
  bool inTransaction() const override {
    if (pendingBegin_) return true;
    const auto s = PQtransactionStatus(conn_);
    return s == PQTRANS_INTRANS || s == PQTRANS_INERROR || s == PQTRANS_ACTIVE;
  }
  bool conflicted() const override { return conflicted_; }
  int beginMigration() override {
    // Read committed here: the version read after waiting for the lock is the one the other
    // server committed, not an older snapshot's.
    settle();
    conflicted_ = false;
    run("BEGIN");
    run("SELECT pg_advisory_xact_lock(7301730517)");
    run("CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL)");
    Result r = run("SELECT version FROM schema_version");
    if (PQntuples(r.r) == 0) return 0;
    return std::atoi(PQgetvalue(r.r, 0, 0));
  }
  void setSchemaVersion(int version) override {
    run("DELETE FROM schema_version");
    run("INSERT INTO schema_version VALUES (" + std::to_string(version) + ")");
  }
  bool lost() const override { return PQstatus(conn_) != CONNECTION_OK; }
  void ensureOpen() override {
    if (PQstatus(conn_) == CONNECTION_OK) return;
    // The server went away (a restart): the prepared statements went with the session.
    commitInFlight_ = pendingBegin_ = reading_ = false;
    cache_.clear();
    PQreset(conn_);
    if (PQstatus(conn_) != CONNECTION_OK)
      throw Error("lost the database '" + redacted(url_) + "': " + message(conn_, nullptr));
    configure();
  }

  // One run of a prepared statement, for PgStatement.
  Result execute(const std::string& name, const std::vector<std::string>& values, const std::vector<bool>& isNull) {
    std::vector<const char*> v(values.size());
    std::vector<int> lengths(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      v[i] = isNull[i] ? nullptr : values[i].c_str();
      lengths[i] = static_cast<int>(values[i].size());
    }
    settle();
    if (pendingBegin_) {
      pendingBegin_ = false;
      Result began, r;
      if (PQenterPipelineMode(conn_)) {
        const bool sent =
            PQsendQueryParams(conn_, kReadBegin, 0, nullptr, nullptr, nullptr, nullptr, 0) &&
            PQsendQueryPrepared(conn_, name.c_str(), static_cast<int>(v.size()), v.data(), lengths.data(), nullptr,
                                0) &&
            PQpipelineSync(conn_);
        if (sent) {
          began = Result(PQgetResult(conn_));
          PQclear(PQgetResult(conn_));  // the end of the BEGIN's results
          r = Result(PQgetResult(conn_));
          PQclear(PQgetResult(conn_));
          PQclear(PQgetResult(conn_));  // the pipeline's end
        }
        PQexitPipelineMode(conn_);
        if (!sent) throw Error("lost the database '" + redacted(url_) + "': " + message(conn_, nullptr));
      } else {
        began = Result(PQexec(conn_, kReadBegin));
        check(began, "SQL failed");
        r = Result(
            PQexecPrepared(conn_, name.c_str(), static_cast<int>(v.size()), v.data(), lengths.data(), nullptr, 0));
      }
      check(began, "SQL failed");
      check(r, "SQL step failed");
      return r;
    }
    Result r(PQexecPrepared(conn_, name.c_str(), static_cast<int>(v.size()), v.data(), lengths.data(), nullptr, 0));
    check(r, "SQL step failed");
    return r;
  }

 protected:
  Statement* prepare(std::string_view sql) override {
    auto [it, fresh] = cache_.try_emplace(std::string(sql));
    Cached& c = it->second;
    if (fresh) {
      settle();
      const std::string numbered = numberedParameters(sql);
      const std::string name = "k" + std::to_string(++prepared_);
      Result r(PQprepare(conn_, name.c_str(), numbered.c_str(), 0, nullptr));
      try {
        check(r, ("SQL prepare failed (" + numbered + ")").c_str());
      } catch (...) {
        cache_.erase(it);
        throw;
      }
      Result d(PQdescribePrepared(conn_, name.c_str()));
      try {
        check(d, "SQL prepare failed");
      } catch (...) {
        cache_.erase(it);
        throw;
      }
      c.stmt = std::make_unique<PgStatement>(*this, name, PQnparams(d.r), &c.inUse);
      c.name = name;
      c.params = PQnparams(d.r);
    }
    // A statement whose rows are still being read (a nested query with the same text) runs
    // again on a private copy.
    if (c.inUse) return new PgStatement(*this, c.name, c.params, nullptr);
    c.inUse = true;
    return c.stmt.get();
  }

 private:
  struct Cached {
    std::unique_ptr<PgStatement> stmt;
    std::string name;
    int params = 0;
    bool inUse = false;
  };

  void configure() {
    // Notices ("already exists, skipping") are not errors and need no reader.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    run("SET synchronous_commit = on");
  }
  void check(const Result& r, const char* what) {
    const auto status = r.r ? PQresultStatus(r.r) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
    const bool conflict = r.r && conflictState(PQresultErrorField(r.r, PG_DIAG_SQLSTATE));
    if (conflict) conflicted_ = true;
    throw Error(std::string(what) + ": " + message(conn_, r.r), conflict);
  }
  // Reads the answer of a COMMIT sent without waiting. A failure there ended the transaction
  // anyway; what matters is that the connection is ready for the next one.
  void settle() noexcept {
    if (!commitInFlight_) return;
    commitInFlight_ = false;
    for (int ends = 0; ends < 2;) {
      PGresult* r = PQgetResult(conn_);
      if (!r) {
        ++ends;  // after the COMMIT's results; then the pipeline's end
        if (PQstatus(conn_) != CONNECTION_OK) break;
        continue;
      }
      if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) ends = 2;
      PQclear(r);
    }
    PQexitPipelineMode(conn_);
  }
  Result run(const std::string& sql) {
    settle();
    Result r(PQexec(conn_, sql.c_str()));
    check(r, "SQL failed");
    return r;
  }

  static constexpr const char* kReadBegin = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";

  std::string url_;
  PGconn* conn_ = nullptr;
  bool reading_ = false;        // a read transaction is open
  bool pendingBegin_ = false;   // its BEGIN waits to go with the first statement
  bool commitInFlight_ = false; // a read's COMMIT went without waiting for its answer
  std::unordered_map<std::string, Cached> cache_;
  unsigned prepared_ = 0;
  bool conflicted_ = false;
};

bool PgStatement::step() {
  if (!executed_) {
    result_ = conn_.execute(name_, values_, isNull_);
    executed_ = true;
    rows_ = PQresultStatus(result_.r) == PGRES_TUPLES_OK ? PQntuples(result_.r) : 0;
    row_ = -1;
  }
  if (row_ + 1 >= rows_) {
    row_ = rows_;
    return false;
  }
  ++row_;
  return true;
}

}  // namespace

std::string numberedParameters(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 16);
  int n = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char ch = sql[i];
    if (ch == '\'' || ch == '"') {
      // A quoted text or name, where a doubled quote stands for itself.
      const std::size_t end = sql.find(ch, i + 1);
      const std::size_t stop = end == std::string_view::npos ? sql.size() : end + 1;
      out.append(sql.substr(i, stop - i));
      i = stop - 1;
    } else if (ch == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      const std::size_t end = sql.find('\n', i);
      const std::size_t stop = end == std::string_view::npos ? sql.size() : end;
      out.append(sql.substr(i, stop - i));
      i = stop - 1;
    } else if (ch == '?') {
      // "?3" names its parameter, as PostgreSQL's "$3"; a bare "?" is the next one.
      std::size_t digits = i + 1;
      while (digits < sql.size() && sql[digits] >= '0' && sql[digits] <= '9') ++digits;
      out += '$';
      if (digits > i + 1) {
        out.append(sql.substr(i + 1, digits - i - 1));
        i = digits - 1;
      } else {
        out += std::to_string(++n);
      }
    } else {
      out += ch;
    }
  }
  return out;
}

std::string postgresTables(const std::string& script) {
  static const std::regex surrogate(R"(\bINTEGER PRIMARY KEY\b)");
  static const std::regex integer(R"(\bINTEGER\b)");
  static const std::regex table(R"(\bCREATE TABLE (IF NOT EXISTS )?(\w+) \()");
  std::string s = std::regex_replace(script, surrogate, "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
  s = std::regex_replace(s, integer, "BIGINT");
  return std::regex_replace(s, table, "CREATE TABLE $1$2 (rowid BIGINT GENERATED ALWAYS AS IDENTITY, ");
}

std::unique_ptr<Connection> openPostgres(const std::string& url) { return std::make_unique<PgConnection>(url); }

}  // namespace korvel::emulator::sql
