#include "korvel/emulator/service.hpp"
#include "korvel/emulator/social_internal.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <stdexcept>

#include "korvel/backend/envelope.hpp"
#include "korvel/emulator/crypto.hpp"
#include "korvel/emulator/operations.hpp"
#include "korvel/emulator/schema.hpp"

namespace korvel::emulator {

// --- Shared helpers -------------------------------------------------------------------------

const std::string& required(const std::string& value, std::string_view field) {
  if (value.empty()) refuse(ErrorCode::InvalidParams, std::string(field) + " is required");
  return value;
}

const std::string& required(const std::optional<std::string>& value, std::string_view field) {
  static const std::string none;
  return required(value ? *value : none, field);
}

void Call::enterTitle(const std::string& id) {
  title = state.titles->find(id);
  if (!title) refuse(ErrorCode::InvalidTitleId, "this service does not serve title " + id);
  titleId = id;
}

rec::DateTime toDate(Millis t) { return rec::DateTime::fromUnixMillis(t); }

std::string lowerCase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return s;
}

std::string newId() {
  std::string id = randomHex(8);
  std::transform(id.begin(), id.end(), id.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
  return id;
}

const std::string& State::decoyHash() {
  std::call_once(decoyOnce, [&] { decoyPasswordHash = hashPassword("", options.passwordIterations); });
  return decoyPasswordHash;
}

void requirePlayer(Call& c, const std::string& backendId) {
  auto q = c.db.query("SELECT 1 FROM players WHERE id = ? AND title_id = ?", backendId, c.titleId);
  if (!q.next()) refuse(ErrorCode::AccountNotFound, "no player " + backendId + " in this title");
}

// --- The service ----------------------------------------------------------------------------

struct Service::Impl {
  State state;
  TitleCatalog titles;
  std::unique_ptr<sql::Database> db;
  std::map<std::string, Operation, std::less<>> table;  // "Family/Operation"

  const Operation* find(const std::string& family, const std::string& name) const {
    auto it = table.find(family + "/" + name);
    return it == table.end() ? nullptr : &it->second;
  }
};

namespace {

backend::ServiceReply reply(ErrorCode code, std::string message, std::string playerId = {}) {
  return {backend::httpStatusFor(code), backend::errorEnvelope(code, std::move(message)),
          std::string(backend::errorName(code)), std::move(playerId)};
}

// The operations whose requests carry a password to hash or verify.
constexpr std::string_view kPasswordOperations[] = {
    "Client/LoginWithEmailAddress",
    "Client/LoginWithBackend",
    "Client/RegisterBackendUser",
    "Client/AddUsernamePassword",
};

// The live session behind a ticket or an entity token (only digests are stored), with the
// player's title.
std::optional<Session> lookupSession(sql::Connection& db, bool entity, const std::string& token, Millis now,
                                     std::string& titleId, std::string& why, bool& expired) {
  if (token.empty()) {
    why = entity ? "the request carries no entity token: log in first" : "the request carries no session: log in first";
    return std::nullopt;
  }
  auto q = db.query(entity ? "SELECT s.player_id, p.entity_id, s.expires, p.title_id FROM sessions s "
                             "JOIN players p ON p.id = s.player_id WHERE s.entity_hash = ?"
                           : "SELECT s.player_id, p.entity_id, s.expires, p.title_id FROM sessions s "
                             "JOIN players p ON p.id = s.player_id WHERE s.ticket_hash = ?",
                    sha256Hex(token));
  if (!q.next()) {
    why = "the session is not known to this service";
    return std::nullopt;
  }
  Session s{q.text(0), q.text(1), q.i64(2)};
  if (s.expires <= now) {
    why = "the session has expired: log in again";
    expired = true;
    return std::nullopt;
  }
  titleId = q.text(3);
  return s;
}

}  // namespace

void requireLiveSession(Prepare& p) {
  std::string titleId, why;
  bool expired = false;
  std::optional<Session> session;
  p.db.transaction(false, [&](sql::Connection& db) {
    session = lookupSession(db, false, std::string(p.sessionTicket), p.now, titleId, why, expired);
  });
  if (!session) refuse(expired ? ErrorCode::SessionTicketExpired : ErrorCode::NotAuthenticated, why);
}

Service::Service(Options options) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.state.options = std::move(options);
  m.state.clock = m.state.options.clock ? m.state.options.clock : std::make_shared<SystemClock>();
  if (m.state.options.titleFile) m.titles = TitleCatalog::load(*m.state.options.titleFile);
  m.state.titles = &m.titles;
  m.state.throttle = std::make_unique<LoginThrottle>(m.state.options.failedLogins);
  m.db = std::make_unique<sql::Database>(m.state.options.dbPath, schemaMigrations(),
                                         std::max(1u, m.state.options.readConnections));
  for (auto group : {loginOperations, accountOperations, dataOperations, economyOperations, socialOperations})
    for (Operation& op : group()) {
      std::string key = std::string(op.family) + "/" + std::string(op.name);
      m.table.emplace(std::move(key), std::move(op));
    }
  for (std::string_view op : kPasswordOperations)
    if (!m.table.count(op)) throw std::logic_error("the password operation " + std::string(op) + " is not served");
}

Service::~Service() = default;

const TitleCatalog& Service::titles() const { return impl_->titles; }

void Service::setContentBaseUrl(std::string baseUrl) { impl_->state.contentBaseUrl = std::move(baseUrl); }

std::optional<std::filesystem::path> Service::contentFile(std::string_view titleId, std::string_view key) const {
  const TitleConfig* title = impl_->titles.find(titleId);
  if (!title) return std::nullopt;
  return social::findContentFile(impl_->state, *title, std::string(key));
}

bool Service::passwordWork(std::string_view family, std::string_view operation) const {
  return std::any_of(std::begin(kPasswordOperations), std::end(kPasswordOperations), [&](std::string_view op) {
    return op.size() == family.size() + 1 + operation.size() && op.starts_with(family) && op[family.size()] == '/' &&
           op.ends_with(operation);
  });
}

std::vector<std::pair<std::string, std::string>> Service::operations() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, op] : impl_->table) out.emplace_back(op.family, op.name);
  return out;
}

backend::ServiceReply Service::handle(const backend::ServiceCall& call) {
  Impl& m = *impl_;
  const Operation* op = m.find(call.family, call.operation);
  if (!op) return reply(ErrorCode::OperationNotFound, "no operation " + call.family + "/" + call.operation);
  const Millis now = m.state.clock->now();
  std::string player;  // for the access log
  try {
    Prepare prepare{call.body, m.state, *m.db, now, call.sessionTicket, call.peer};
    const Step step = op->run(prepare);
    std::string answer;
    m.db->transaction(op->writes, [&](sql::Connection& db) {
      Call c{call.body, db, m.state, now, nullptr, {}, nullptr};
      std::optional<Session> session;
      if (op->access != Access::Open) {
        std::string titleId, why;
        bool expired = false;
        const bool entity = op->access == Access::Entity;
        session =
            lookupSession(db, entity, entity ? call.entityToken : call.sessionTicket, now, titleId, why, expired);
        // Entity operations name their own credential's error, whether it is missing, forged or expired.
        if (!session)
          refuse(entity    ? ErrorCode::InvalidEntityToken
                 : expired ? ErrorCode::SessionTicketExpired
                           : ErrorCode::NotAuthenticated,
                 why);
        c.session = &*session;
        player = session->playerId;
        c.enterTitle(titleId);
      }
      answer = step(c);
    });
    return {200, backend::okEnvelope(answer), {}, std::move(player)};
  } catch (const Refusal& r) {
    return reply(r.code, r.message, std::move(player));
  } catch (const std::exception& e) {
    return reply(ErrorCode::InternalServerError, e.what(), std::move(player));
  }
}

// --- The service's own side -----------------------------------------------------------------

std::vector<OutboxMessage> Service::outbox() const {
  std::vector<OutboxMessage> out;
  impl_->db->transaction(false, [&](sql::Connection& db) {
    out.clear();
    auto q = db.query(
        "SELECT channel, title_id, recipient, player_id, subject, body, created "
        "FROM outbox ORDER BY id");
    while (q.next()) out.push_back({q.text(0), q.text(1), q.text(2), q.text(3), q.text(4), q.text(5), q.i64(6)});
  });
  return out;
}

std::string Service::createCharacter(const std::string& backendId, const std::string& name, const std::string& type) {
  std::string id = newId();
  impl_->db->transaction(true, [&](sql::Connection& db) {
    auto q = db.query("SELECT 1 FROM players WHERE id = ?", backendId);
    if (!q.next()) throw std::invalid_argument("no player " + backendId);
    db.exec("INSERT INTO characters (id, player_id, name, type, created) VALUES (?, ?, ?, ?, ?)", id, backendId, name,
            type, impl_->state.clock->now());
  });
  return id;
}

void Service::writeReadOnlyData(const std::string& backendId, const std::map<std::string, std::string>& data,
                                backend::UserDataPermission permission, bool publisher) {
  std::optional<OrderedMap<std::string>> values(std::in_place);
  for (const auto& [k, v] : data) values->insert_or_assign(k, v);
  const std::optional<std::vector<std::string>> none;
  impl_->db->transaction(true, [&](sql::Connection& db) {
    auto q = db.query("SELECT 1 FROM players WHERE id = ?", backendId);
    if (!q.next()) throw std::invalid_argument("no player " + backendId);
    Call c{{}, db, impl_->state, impl_->state.clock->now(), nullptr, {}, nullptr};
    writeData(c, backendId, publisher ? "publisherReadonly" : "readonly", {values, none, permission});
  });
}

std::optional<std::string> Service::verifyNetToken(const std::string& appId, const std::string& token) const {
  std::optional<std::string> player;
  impl_->db->transaction(false, [&](sql::Connection& db) {
    auto q = db.query("SELECT player_id FROM net_tokens WHERE token_hash = ? AND app_id = ? AND expires > ?",
                      sha256Hex(token), appId, impl_->state.clock->now());
    if (q.next()) player = q.text(0);
  });
  return player;
}

}  // namespace korvel::emulator
