#pragma once
// Inside the service: what an operation handler sees, and the helpers handlers share. A handler
// states only its particulars: read the request, check, act (already inside the request's one
// transaction), build the result. Refusals are thrown as Refusal and become error envelopes;
// the transaction is then rolled back, so a refused request changes nothing.

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend/errors.hpp"
#include "platform/emulator/clock.hpp"
#include "platform/emulator/service.hpp"
#include "platform/emulator/sqlite.hpp"
#include "platform/emulator/title_file.hpp"

namespace korvel::emulator {

using Json = nlohmann::ordered_json;  // answers keep the order maps were written in
using backend::ErrorCode;

struct Refusal {
  ErrorCode code;
  std::string message;
};
[[noreturn]] inline void refuse(ErrorCode code, std::string message = {}) {
  throw Refusal{code, std::move(message)};
}

struct Session {
  std::string playerId;
  std::string entityId;
  Millis expires = 0;
};

// Reads the fields of a request object. A field of the wrong type is InvalidParams naming it;
// null counts as absent, as the clients send it for unset optional fields.
class Request {
 public:
  explicit Request(const Json& body) : body_(body) {}
  const Json& body() const { return body_; }
  bool has(std::string_view name) const;
  std::optional<std::string> optString(std::string_view name) const;
  std::string string(std::string_view name) const { return optString(name).value_or(""); }
  // Present and not empty, or InvalidParams naming the field.
  std::string required(std::string_view name) const;
  bool flag(std::string_view name, bool fallback = false) const;
  std::optional<std::int64_t> optInteger(std::string_view name) const;
  std::vector<std::string> strings(std::string_view name) const;  // absent: empty
  // A map of text values; a null value stands for "remove this key".
  std::vector<std::pair<std::string, std::optional<std::string>>> stringMap(std::string_view name) const;
  // An object member (absent: nullopt).
  std::optional<Request> object(std::string_view name) const;
  // The data permission by name ("Private", "Public") or number (0, 1).
  std::optional<Permission> permission(std::string_view name) const;

 private:
  const Json* find(std::string_view name) const;
  const Json& body_;
};

struct State;  // the service's shared parts (options, titles, database)

struct Call {
  const Request& request;
  sql::Connection& db;
  State& state;
  Millis now;
  const std::string& titleId;
  const TitleConfig& title;
  const Session* session;  // null for operations that need none

  const std::string& player() const { return session->playerId; }
};

enum class Access {
  Open,     // logins, registration, recovery: the request names its title
  Session,  // X-Authorization: a live session ticket
  Entity,   // X-EntityToken: a live entity token
};

using Handler = std::function<Json(Call&)>;

struct Operation {
  std::string_view family;
  std::string_view name;
  Access access;
  bool writes;  // runs in a write transaction
  Handler run;
};

// The operation groups; the service joins them into one dispatch table.
std::vector<Operation> loginOperations();
// The answer of every successful login (and of registration): a new session for the player.
Json startSession(Call& c, const std::string& playerId, bool newlyCreated);
std::vector<Operation> accountOperations();
std::vector<Operation> dataOperations();

// --- Shared helpers ----------------------------------------------------------------------
struct State {
  Options options;
  std::shared_ptr<Clock> clock;
  TitleCatalog* titles;
  // Verified against when a name is unknown, so a refusal takes as long as a wrong password.
  // Made on first use: most runs never see a password.
  std::once_flag decoyOnce;
  std::string decoyPasswordHash;
  const std::string& decoyHash();
};

// One kind of outside credential: how logins, links, unlinks, lookups and the account
// description name it. The credential text is taken as the outside account's identifier.
struct CredentialKind {
  std::string_view kind;         // stored name
  std::string_view origination;  // TitleInfo.Origination of accounts it created
  std::string_view loginOp, loginField;
  std::string_view linkOp, linkField;
  std::string_view unlinkOp, unlinkField;  // unlinkField empty: the request names nothing
  std::string_view infoBlock, infoField;   // e.g. AndroidDeviceInfo.AndroidDeviceId
  std::string_view lookupOp, lookupList, lookupPairField;  // lookupOp empty: no lookup
  std::vector<std::string_view> infoFields;  // sent along and kept (OS, device model ...)
  std::string_view secretField;  // also required, never kept (Kongregate's AuthTicket)
};
const std::vector<CredentialKind>& credentialKinds();

// E-mail address, user name, password and display name rules, each refusing with its own name.
std::string checkedEmail(const std::string& email);  // returns the lower-case key
std::string checkedUsername(const std::string& username);
void checkPassword(const std::string& password);
std::string checkedDisplayName(const std::string& name);

std::string isoTime(Millis t);
std::string lowerCase(std::string text);  // ASCII only: the key names and addresses compare by
std::string newId();  // 16 upper-case hex digits: player, entity and character identifiers

// The player of `backendId` in the call's title; AccountNotFound when there is none.
void requirePlayer(Call& c, const std::string& backendId);
// The full account description; `self` false leaves out what only its owner may see.
Json accountInfo(Call& c, const std::string& playerId, bool self);
// The combined-information payload for `params` (an InfoRequestParameters object).
Json combinedInfo(Call& c, const std::string& playerId, const Request& params);

// Key/value stores. `owner` is a player, character or shared-group key; `scope` says which
// store of that owner.
struct DataRead {
  Json data = Json::object();
  std::int64_t version = 0;
};
DataRead readData(Call& c, const std::string& owner, std::string_view scope,
                  const std::vector<std::string>& keys, std::optional<std::int64_t> ifChangedFrom,
                  bool publicOnly, bool withUpdatedBy = false);
// Applies Data / KeysToRemove / Permission of the request; returns the store's new version.
std::int64_t writeData(Call& c, const std::string& owner, std::string_view scope,
                       const std::optional<std::string>& updatedBy = std::nullopt);

}  // namespace korvel::emulator
