#include "korvel/emulator/service.hpp"
#include "korvel/emulator/social_internal.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <stdexcept>

#include "korvel/backend/envelope.hpp"
#include "korvel/emulator/crypto.hpp"
#include "korvel/emulator/economy_config.hpp"
#include "korvel/emulator/operations.hpp"
#include "korvel/emulator/schema.hpp"
#include "korvel/emulator/stores_sql.hpp"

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
  if (!c.stores.players.exists(backendId, c.titleId))
    refuse(ErrorCode::AccountNotFound, "no player " + backendId + " in this title");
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

}  // namespace

Session requireSession(SessionStore& sessions, OperationAuth auth, const std::string& token, Millis now,
                       std::string& titleId) {
  const bool entity = auth == OperationAuth::Entity;
  // Entity operations name their own credential's error, whether it is missing, forged or expired.
  auto refuseWith = [&](bool expired, const char* why) {
    refuse(entity ? ErrorCode::InvalidEntityToken : expired ? ErrorCode::SessionTicketExpired : ErrorCode::NotAuthenticated,
           why);
  };
  if (token.empty())
    refuseWith(false, entity ? "the request carries no entity token: log in first"
                             : "the request carries no session: log in first");
  const std::string digest = sha256Hex(token);
  auto live = entity ? sessions.byEntityToken(digest) : sessions.byTicket(digest);
  if (!live) refuseWith(false, "the session is not known to this service");
  if (live->expires <= now) refuseWith(true, "the session has expired: log in again");
  titleId = std::move(live->titleId);
  return {std::move(live->player), std::move(live->entityId), live->expires};
}

void readStores(Prepare& p, const std::function<void(Stores&)>& fn) {
  p.db->transaction(false, [&](sql::Connection& db) {
    SqlStores stores(db);
    fn(stores.stores);
  });
}

void requireLiveSession(Prepare& p) {
  readStores(p, [&](Stores& stores) {
    std::string titleId;
    requireSession(stores.sessions, OperationAuth::Session, std::string(p.sessionTicket), p.now, titleId);
  });
}

Service::Service(Options options) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.state.options = std::move(options);
  m.state.clock = m.state.options.clock ? m.state.options.clock : std::make_shared<SystemClock>();
  if (m.state.options.titleFile) m.titles = TitleCatalog::load(*m.state.options.titleFile);
  m.state.titles = &m.titles;
  parseEconomies(m.state);
  m.state.throttle = std::make_unique<LoginThrottle>(m.state.options.failedLogins);
  m.db = std::make_unique<sql::Database>(m.state.options.dbPath, schemaMigrations(),
                                         std::max(1u, m.state.options.readConnections));
  for (auto group : {loginOperations, accountOperations, dataOperations, economyOperations, socialOperations})
    for (Operation& op : group()) {
      std::string key = std::string(op.info.family) + "/" + std::string(op.info.name);
      if (!m.table.emplace(std::move(key), std::move(op)).second)
        throw std::logic_error("operation " + std::string(op.info.name) + " is routed twice");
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

std::vector<backend::OperationInfo> Service::operations() const {
  std::vector<backend::OperationInfo> out;
  for (const auto& [key, op] : impl_->table) out.push_back(op.info);
  return out;
}

backend::ServiceReply Service::handle(const backend::ServiceCall& call) {
  Impl& m = *impl_;
  const Operation* op = m.find(call.family, call.operation);
  if (!op) return reply(ErrorCode::OperationNotFound, "no operation " + call.family + "/" + call.operation);
  const Millis now = m.state.clock->now();
  std::string player;  // for the access log
  try {
    Prepare prepare{call.body, m.state, m.db.get(), now, call.sessionTicket, call.peer};
    const Step step = op->run(prepare);
    std::string answer;
    m.db->transaction(op->writes, [&](sql::Connection& db) {
      SqlStores stores(db);
      Call c{call.body, stores.stores, m.state, now, nullptr, {}, nullptr};
      std::optional<Session> session;
      if (op->info.auth != OperationAuth::None) {
        std::string titleId;
        const bool entity = op->info.auth == OperationAuth::Entity;
        session = requireSession(stores.sessions, op->info.auth, entity ? call.entityToken : call.sessionTicket, now,
                                 titleId);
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
    for (auto& m : SqlMessageStore(db).sent())
      out.push_back({std::move(m.channel), std::move(m.titleId), std::move(m.recipient), std::move(m.player),
                     std::move(m.subject), std::move(m.body), m.created});
  });
  return out;
}

std::string Service::createCharacter(const std::string& backendId, const std::string& name, const std::string& type) {
  std::string id = newId();
  impl_->db->transaction(true, [&](sql::Connection& db) {
    SqlPlayerStore players(db);
    if (!players.account(backendId)) throw std::invalid_argument("no player " + backendId);
    players.createCharacter({id, backendId, name, type}, impl_->state.clock->now());
  });
  return id;
}

void Service::writeReadOnlyData(const std::string& backendId, const std::map<std::string, std::string>& data,
                                backend::UserDataPermission permission, bool publisher) {
  std::optional<OrderedMap<std::string>> values(std::in_place);
  for (const auto& [k, v] : data) values->insert_or_assign(k, v);
  const std::optional<std::vector<std::string>> none;
  impl_->db->transaction(true, [&](sql::Connection& db) {
    SqlStores stores(db);
    if (!stores.players.account(backendId)) throw std::invalid_argument("no player " + backendId);
    Call c{{}, stores.stores, impl_->state, impl_->state.clock->now(), nullptr, {}, nullptr};
    writeData(c, backendId, publisher ? "publisherReadonly" : "readonly", {values, none, permission});
  });
}

std::optional<std::string> Service::verifyNetToken(const std::string& appId, const std::string& token) const {
  std::optional<std::string> player;
  impl_->db->transaction(false, [&](sql::Connection& db) {
    player = SqlSessionStore(db).netTokenPlayer(sha256Hex(token), appId, impl_->state.clock->now());
  });
  return player;
}

}  // namespace korvel::emulator
