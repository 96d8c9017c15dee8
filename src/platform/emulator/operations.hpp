#pragma once
// Inside the service: what an operation handler sees, and the helpers handlers share. A handler
// states only its particulars: it receives its request already decoded into the back-end's own
// record, checks it, acts (already inside the request's one transaction) and returns the
// answer record. Refusals are thrown as Refusal and become error envelopes; the transaction is
// then rolled back, so a refused request changes nothing.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend/errors.hpp"
#include "platform/backend/records.hpp"
#include "platform/emulator/clock.hpp"
#include "platform/emulator/service.hpp"
#include "platform/emulator/sqlite.hpp"
#include "platform/emulator/title_file.hpp"

namespace korvel::emulator {

namespace rec = korvel::backend;  // the wire records
using backend::ErrorCode;
using backend::OrderedMap;

struct Refusal {
  ErrorCode code;
  std::string message;
};
[[noreturn]] inline void refuse(ErrorCode code, std::string message = {}) { throw Refusal{code, std::move(message)}; }

// The text of a field that must be present and not empty, or InvalidParams naming it.
const std::string& required(const std::string& value, std::string_view field);
const std::string& required(const std::optional<std::string>& value, std::string_view field);

struct Session {
  std::string playerId;
  std::string entityId;
  Millis expires = 0;
};

struct State;  // the service's shared parts (options, titles, database)

struct Call {
  std::string_view body;  // the request's JSON text
  sql::Connection& db;
  State& state;
  Millis now;
  const Session* session = nullptr;  // null for operations that need none
  std::string titleId;
  const TitleConfig* title = nullptr;

  const std::string& player() const { return session->playerId; }
  // Sets the title of an operation that names it (logins); InvalidTitleId when not served.
  void enterTitle(const std::string& id);
};

enum class Access {
  Open,     // logins, registration, recovery: the request names its title
  Session,  // X-Authorization: a live session ticket
  Entity,   // X-EntityToken: a live entity token
};

// Returns the answer's JSON text.
using Handler = std::function<std::string(Call&)>;

struct Operation {
  std::string_view family;
  std::string_view name;
  Access access;
  bool writes;  // runs in a write transaction
  Handler run;
};

// Decodes the request into Req (InvalidParams naming the field when it does not fit), enters
// the title a request names, runs fn and encodes its answer.
template <class Req, class Fn>
Handler typed(Fn fn) {
  return [fn](Call& c) -> std::string {
    auto decoded = rec::decode<Req>(c.body.empty() ? std::string_view("{}") : c.body);
    if (!decoded) {
      const auto& e = decoded.error();
      refuse(ErrorCode::InvalidParams, e.path.empty() ? "request: " + e.reason : e.path.substr(1) + ": " + e.reason);
    }
    const Req& request = decoded.value();
    if constexpr (requires { request.TitleId; }) {
      if (!c.title) c.enterTitle(required(request.TitleId, "TitleId"));
    }
    return rec::encode(fn(c, request));
  };
}

// The operation groups; the service joins them into one dispatch table.
std::vector<Operation> loginOperations();
std::vector<Operation> accountOperations();
std::vector<Operation> dataOperations();
std::vector<Operation> economyOperations();  // statistics, store, inventory, currencies, containers
std::vector<Operation> socialOperations();   // trading, matchmaking, events, functions, friends, characters

// --- Shared parts and helpers ----------------------------------------------------------------

struct EconomyConfig;

struct State {
  Options options;
  std::string contentBaseUrl;  // set before serving; read by content addresses
  std::shared_ptr<Clock> clock;
  TitleCatalog* titles = nullptr;
  // Verified against when a name is unknown, so a refusal takes as long as a wrong password.
  // Made on first use: most runs never see a password.
  std::once_flag decoyOnce;
  std::string decoyPasswordHash;
  const std::string& decoyHash();
  // The economy of each title, read from its entry on first use (economy_config.cpp).
  std::mutex economiesLock;
  std::map<const TitleConfig*, std::shared_ptr<const EconomyConfig>> economies;
};

rec::DateTime toDate(Millis t);
std::string lowerCase(std::string text);  // ASCII only: names and addresses compare by it
std::string newId();                      // 16 upper-case hex digits: player, entity and character identifiers

// One kind of outside credential and how the account description names it. The credential
// text is taken as the outside account's identifier.
struct CredentialKind {
  std::string_view kind;         // stored name
  std::string_view origination;  // TitleInfo.Origination of the accounts it creates
  void (*describe)(rec::UserAccountInfo&, const std::string& id);
};
const CredentialKind& credentialKind(std::string_view kind);
const std::vector<CredentialKind>& credentialKinds();

// What a login or link sends along with a device credential and the service keeps with it.
template <class Req>
std::string credentialInfo(const Req& r) {
  nlohmann::json info = nlohmann::json::object();
  if constexpr (requires { r.OS; })
    if (r.OS) info["OS"] = *r.OS;
  if constexpr (requires { r.AndroidDevice; })
    if (r.AndroidDevice) info["AndroidDevice"] = *r.AndroidDevice;
  if constexpr (requires { r.DeviceModel; })
    if (r.DeviceModel) info["DeviceModel"] = *r.DeviceModel;
  return info.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// E-mail address, user name, password and display name rules, each refusing with its own name.
std::string checkedEmail(const std::string& email);  // returns the lower-case key
std::string checkedUsername(const std::string& username);
void checkPassword(const std::string& password);
std::string checkedDisplayName(const std::string& name);

// The answer of every successful login: a new session for the player.
rec::LoginResult startSession(Call& c, const std::string& playerId, bool newlyCreated,
                              const std::shared_ptr<rec::GetPlayerCombinedInfoRequestParams>& info);

// The player of `backendId` in the call's title; AccountNotFound when there is none.
void requirePlayer(Call& c, const std::string& backendId);
// The account description; `self` false leaves out what only its owner may see.
std::shared_ptr<rec::UserAccountInfo> accountInfo(Call& c, const std::string& playerId, bool self);
rec::GetPlayerCombinedInfoResultPayload combinedInfo(Call& c, const std::string& playerId,
                                                     const rec::GetPlayerCombinedInfoRequestParams& params);

// Key/value stores. `owner` is a player, character or shared-group key; `scope` says which
// store of that owner. Record is UserDataRecord or SharedGroupDataRecord.
template <class Record>
struct DataRead {
  OrderedMap<std::shared_ptr<Record>> data;
  std::uint32_t version = 0;
};
template <class Record>
DataRead<Record> readData(Call& c, const std::string& owner, std::string_view scope,
                          const std::optional<std::vector<std::string>>& keys,
                          std::optional<std::uint32_t> ifChangedFrom, bool publicOnly);
struct DataWrite {
  const std::optional<OrderedMap<std::string>>& data;
  const std::optional<std::vector<std::string>>& keysToRemove;
  std::optional<rec::UserDataPermission> permission;
};
// Returns the store's new version.
std::uint32_t writeData(Call& c, const std::string& owner, std::string_view scope, const DataWrite& w,
                        const std::optional<std::string>& updatedBy = std::nullopt);

}  // namespace korvel::emulator
