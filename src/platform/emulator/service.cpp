#include "platform/emulator/service.hpp"

#include <algorithm>
#include <map>

#include "platform/backend/datetime.hpp"
#include "platform/backend/envelope.hpp"
#include "platform/emulator/crypto.hpp"
#include "platform/emulator/operations.hpp"
#include "platform/emulator/schema.hpp"

namespace korvel::emulator {

// --- Request ------------------------------------------------------------------------------

namespace {
[[noreturn]] void badField(std::string_view name, std::string_view expected) {
  refuse(ErrorCode::InvalidParams, std::string(name) + " must be " + std::string(expected));
}
}  // namespace

const Json* Request::find(std::string_view name) const {
  auto it = body_.find(name);
  if (it == body_.end() || it->is_null()) return nullptr;
  return &*it;
}

bool Request::has(std::string_view name) const { return find(name) != nullptr; }

std::optional<std::string> Request::optString(std::string_view name) const {
  const Json* v = find(name);
  if (!v) return std::nullopt;
  if (!v->is_string()) badField(name, "a string");
  return v->get<std::string>();
}

std::string Request::required(std::string_view name) const {
  auto v = optString(name);
  if (!v || v->empty()) refuse(ErrorCode::InvalidParams, std::string(name) + " is required");
  return *v;
}

bool Request::flag(std::string_view name, bool fallback) const {
  const Json* v = find(name);
  if (!v) return fallback;
  if (!v->is_boolean()) badField(name, "true or false");
  return v->get<bool>();
}

std::optional<std::int64_t> Request::optInteger(std::string_view name) const {
  const Json* v = find(name);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) badField(name, "a smaller number");
    return static_cast<std::int64_t>(u);
  }
  if (!v->is_number_integer()) badField(name, "a whole number");
  return v->get<std::int64_t>();
}

std::vector<std::string> Request::strings(std::string_view name) const {
  std::vector<std::string> out;
  const Json* v = find(name);
  if (!v) return out;
  if (!v->is_array()) badField(name, "a list of strings");
  for (const auto& e : *v) {
    if (e.is_null()) continue;  // clients send null for list entries they could not fill
    if (!e.is_string()) badField(name, "a list of strings");
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::vector<std::pair<std::string, std::optional<std::string>>> Request::stringMap(
    std::string_view name) const {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  const Json* v = find(name);
  if (!v) return out;
  if (!v->is_object()) badField(name, "an object of strings");
  for (const auto& [key, value] : v->items()) {
    if (value.is_null()) out.emplace_back(key, std::nullopt);
    else if (value.is_string()) out.emplace_back(key, value.get<std::string>());
    else refuse(ErrorCode::InvalidParams, std::string(name) + "." + key + " must be a string");
  }
  return out;
}

std::optional<Request> Request::object(std::string_view name) const {
  const Json* v = find(name);
  if (!v) return std::nullopt;
  if (!v->is_object()) badField(name, "an object");
  return Request(*v);
}

std::optional<Permission> Request::permission(std::string_view name) const {
  const Json* v = find(name);
  if (!v) return std::nullopt;
  if (v->is_string()) {
    if (*v == "Private") return Permission::Private;
    if (*v == "Public") return Permission::Public;
  } else if (v->is_number_integer()) {
    if (*v == 0) return Permission::Private;
    if (*v == 1) return Permission::Public;
  }
  badField(name, "\"Private\" or \"Public\"");
}

// --- Shared helpers -------------------------------------------------------------------------

std::string isoTime(Millis t) { return backend::DateTime::fromUnixMillis(t).toIso(); }

std::string lowerCase(std::string s) {
  // The unsigned char matters: std::tolower is undefined for negative values, which bytes above
  // 127 can be as plain char. Bytes are changed one by one, so in the C locale only A to Z are
  // affected and accented UTF-8 letters keep their case.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return s;
}

std::string newId() {
  std::string id = randomHex(8);
  std::transform(id.begin(), id.end(), id.begin(), [](char ch) { return static_cast<char>(std::toupper(ch)); });
  return id;
}

const std::string& State::decoyHash() {
  // Hashed at the first use only; threads that arrive meanwhile wait for it. If hashing throws,
  // the flag stays unset and the next call tries again.
  std::call_once(decoyOnce, [&] { decoyPasswordHash = hashPassword("", options.passwordIterations); });
  return decoyPasswordHash;
}

void requirePlayer(Call& c, const std::string& backendId) {
  // A player of another title gets the same refusal as an unknown id. Needs c.titleId, so
  // enterTitle() must have run.
  auto q = c.db.query("SELECT 1 FROM players WHERE id = ? AND title_id = ?", backendId, c.titleId);
  if (!q.next()) refuse(ErrorCode::AccountNotFound, "no player " + backendId + " in this title");
}

// --- The service ----------------------------------------------------------------------------

struct Service::Impl {
  State state;
  // state.titles points here. The Impl lives behind a unique_ptr and does not move, so that
  // pointer holds for the service's life.
  TitleCatalog titles;
  std::unique_ptr<sql::Database> db;
  // Filled in the constructor and only read afterwards, so the pointers find() returns stay valid.
  std::map<std::string, Operation, std::less<>> table;  // "Family/Operation"

  const Operation* find(const std::string& family, const std::string& name) const {
    auto it = table.find(family + "/" + name);
    return it == table.end() ? nullptr : &it->second;
  }
};

namespace {

backend::ServiceReply reply(ErrorCode code, std::string message) {
  return {backend::httpStatusFor(code), backend::errorEnvelope(code, std::move(message))};
}

// The live session behind a ticket or an entity token (only digests are stored).
std::optional<Session> lookupSession(sql::Connection& db, std::string_view column,
                                     const std::string& token, Millis now, std::string& why) {
  if (token.empty()) {
    why = "log in first: the request carries no session";
    return std::nullopt;
  }
  const std::string sql = "SELECT s.player_id, p.entity_id, s.expires FROM sessions s JOIN players p "
                          "ON p.id = s.player_id WHERE s." + std::string(column) + " = ?";
  auto q = db.query(sql, sha256Hex(token));
  if (!q.next()) {
    why = "the session is not known to this service";
    return std::nullopt;
  }
  Session s{q.text(0), q.text(1), q.i64(2)};
  if (s.expires <= now) {
    why = "the session has expired: log in again";
    return std::nullopt;
  }
  return s;
}

}  // namespace

Service::Service(Options options) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.state.options = std::move(options);
  m.state.clock = m.state.options.clock ? m.state.options.clock : std::make_shared<SystemClock>();
  if (m.state.options.titleFile) m.titles = TitleCatalog::load(*m.state.options.titleFile);
  m.state.titles = &m.titles;
  m.db = std::make_unique<sql::Database>(m.state.options.dbPath, schemaMigrations(),
                                         std::max(1u, m.state.options.readConnections));
  for (auto group : {loginOperations, accountOperations, dataOperations})
    for (const Operation& op : group())
      m.table.emplace(std::string(op.family) + "/" + std::string(op.name), op);
}

// Defined here, where Impl is a complete type, because the unique_ptr has to delete it.
Service::~Service() = default;

const TitleCatalog& Service::titles() const { return impl_->titles; }

std::vector<std::pair<std::string, std::string>> Service::operations() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, op] : impl_->table) out.emplace_back(op.family, op.name);
  return out;
}

backend::ServiceReply Service::handle(const backend::ServiceCall& call) {
  Impl& m = *impl_;
  const Operation* op = m.find(call.family, call.operation);
  if (!op) return reply(ErrorCode::OperationNotFound, "no operation " + call.family + "/" + call.operation);

  Json body;
  if (call.body.find_first_not_of(" \t\r\n") == std::string::npos) {
    body = Json::object();
  } else {
    body = Json::parse(call.body, nullptr, false);
    if (body.is_discarded())
      return reply(ErrorCode::InvalidParams, "the request body is not valid JSON");
    if (!body.is_object()) return reply(ErrorCode::InvalidParams, "the request body must be a JSON object");
  }
  const Request request(body);
  const Millis now = m.state.clock->now();

  try {
    std::string answer;
    m.db->transaction(op->writes, [&](sql::Connection& db) {
      std::optional<Session> session;
      std::string titleId;
      if (op->access == Access::Open) {
        titleId = request.required("TitleId");
      } else {
        std::string why;
        session = op->access == Access::Session
                      ? lookupSession(db, "ticket_hash", call.sessionTicket, now, why)
                      : lookupSession(db, "entity_hash", call.entityToken, now, why);
        if (!session) refuse(ErrorCode::NotAuthenticated, why);
        auto q = db.query("SELECT title_id FROM players WHERE id = ?", session->playerId);
        q.next();
        titleId = q.text(0);
      }
      const TitleConfig* title = m.titles.find(titleId);
      if (!title) refuse(ErrorCode::InvalidTitleId, "this service does not serve title " + titleId);
      Call c{request, db, m.state, now, titleId, *title, session ? &*session : nullptr};
      answer = op->run(c).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    });
    return {200, backend::okEnvelope(answer)};
  } catch (const Refusal& r) {
    return reply(r.code, r.message);
  } catch (const std::exception& e) {
    return reply(ErrorCode::InternalServerError, e.what());
  }
}

// --- The service's own side -----------------------------------------------------------------

std::vector<OutboxMessage> Service::outbox() const {
  std::vector<OutboxMessage> out;
  impl_->db->transaction(false, [&](sql::Connection& db) {
    auto q = db.query("SELECT channel, title_id, recipient, player_id, subject, body, created "
                      "FROM outbox ORDER BY id");
    while (q.next())
      out.push_back({q.text(0), q.text(1), q.text(2), q.text(3), q.text(4), q.text(5), q.i64(6)});
  });
  return out;
}

std::string Service::createCharacter(const std::string& backendId, const std::string& name,
                                     const std::string& type) {
  std::string id = newId();
  impl_->db->transaction(true, [&](sql::Connection& db) {
    auto q = db.query("SELECT 1 FROM players WHERE id = ?", backendId);
    if (!q.next()) throw std::invalid_argument("no player " + backendId);
    db.exec("INSERT INTO characters (id, player_id, name, type, created) VALUES (?, ?, ?, ?, ?)", id,
            backendId, name, type, impl_->state.clock->now());
  });
  return id;
}

void Service::writeReadOnlyData(const std::string& backendId,
                                const std::map<std::string, std::string>& data, Permission permission,
                                bool publisher) {
  Json body = Json::object();
  body["Data"] = Json::object();
  for (const auto& [k, v] : data) body["Data"][k] = v;
  body["Permission"] = static_cast<int>(permission);
  const Request request(body);
  impl_->db->transaction(true, [&](sql::Connection& db) {
    auto q = db.query("SELECT title_id FROM players WHERE id = ?", backendId);
    if (!q.next()) throw std::invalid_argument("no player " + backendId);
    const std::string titleId = q.text(0);
    const TitleConfig* title = impl_->titles.find(titleId);
    if (!title) throw std::invalid_argument("the player's title is not served");
    Call c{request, db, impl_->state, impl_->state.clock->now(), titleId, *title, nullptr};
    writeData(c, backendId, publisher ? "publisherReadonly" : "readonly");
  });
}

std::optional<std::string> Service::verifyNetToken(const std::string& appId,
                                                   const std::string& token) const {
  std::optional<std::string> player;
  impl_->db->transaction(false, [&](sql::Connection& db) {
    auto q = db.query("SELECT player_id FROM net_tokens WHERE token_hash = ? AND app_id = ? AND expires > ?",
                      sha256Hex(token), appId, impl_->state.clock->now());
    if (q.next()) player = q.text(0);
  });
  return player;
}

}  // namespace korvel::emulator
