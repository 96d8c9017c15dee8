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

#include "korvel/backend/errors.hpp"
#include "korvel/backend/records_operations.hpp"
#include "korvel/backend/records.hpp"
#include "korvel/emulator/clock.hpp"
#include "korvel/emulator/crypto.hpp"
#include "korvel/emulator/service.hpp"
#include "korvel/emulator/storage.hpp"
#include "korvel/emulator/stores.hpp"
#include "korvel/emulator/title_file.hpp"

namespace korvel::emulator {

namespace rec = korvel::backend;  // the wire records
namespace ops = korvel::backend::ops;  // the client's operations: one list for both sides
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

// What a handler sees inside the request's transaction. It reads and writes only through the
// stores (on the transaction's connection in the service, in memory in tests of a rule).
struct Call {
  std::string_view body;  // the request's JSON text
  Stores& stores;
  State& state;
  Millis now;
  const Session* session = nullptr;  // null for operations that need none
  std::string titleId;
  const TitleConfig* title = nullptr;

  const std::string& player() const { return session->playerId; }
  // Sets the title of an operation that names it (logins); InvalidTitleId when not served.
  void enterTitle(const std::string& id);
};

// Who may call an operation: the client's own list says it, once, for both sides.
using backend::OperationAuth;

// What an operation sees before its transaction: the request's text and the service's shared
// parts. Decoding and slow work (password hashes) happen here, on the caller's thread and
// outside the one writer, so a large or costly request delays nobody else's writes.
struct Prepare {
  std::string_view body;
  State& state;
  sql::Database* db;  // null where there is none (tests of a rule)
  Millis now;
  std::string_view sessionTicket;
  std::string_view peer;  // the client's address; empty in process
};

// The part that runs inside the request's transaction; returns the answer's JSON text.
using Step = std::function<std::string(Call&)>;
using Handler = std::function<Step(Prepare&)>;

// One route of the service: the client's operation (family, name, authentication) and how the
// service answers it. Routes are made with reading() and writing() from the client's handles
// (ops::Name), so nothing the client lists is written again here.
struct Operation {
  backend::OperationInfo info;
  bool writes;  // runs in a write transaction
  Handler run;
};

// The request decoded into Req, or InvalidParams naming the field that does not fit.
template <class Req>
std::shared_ptr<const Req> decodeRequest(std::string_view body) {
  auto decoded = rec::decode<Req>(body.empty() ? std::string_view("{}") : body);
  if (!decoded) {
    const auto& e = decoded.error();
    refuse(ErrorCode::InvalidParams, e.path.empty() ? "request: " + e.reason : e.path.substr(1) + ": " + e.reason);
  }
  return std::make_shared<const Req>(std::move(decoded).value());
}

// Decodes the request into Req before the transaction; inside it, enters the title a request
// names, runs fn and encodes its answer as Res (so a handler cannot answer with another record).
template <class Req, class Res, class Fn>
Handler typed(Fn fn) {
  return [fn](Prepare& p) -> Step {
    return [fn, request = decodeRequest<Req>(p.body)](Call& c) -> std::string {
      if constexpr (requires { request->TitleId; }) {
        if (!c.title) c.enterTitle(required(request->TitleId, "TitleId"));
      }
      return rec::encode(static_cast<const Res&>(fn(c, *request)));
    };
  };
}

// The same with a step before the transaction: pre(p, request) does the slow part (it may
// refuse) and its result reaches fn(c, request, result) inside the transaction.
template <class Req, class Res, class Pre, class Fn>
Handler typed(Pre pre, Fn fn) {
  return [pre, fn](Prepare& p) -> Step {
    auto request = decodeRequest<Req>(p.body);
    auto prepared = std::make_shared<const decltype(pre(p, *request))>(pre(p, *request));
    return [fn, request, prepared](Call& c) -> std::string {
      if constexpr (requires { request->TitleId; }) {
        if (!c.title) c.enterTitle(required(request->TitleId, "TitleId"));
      }
      return rec::encode(static_cast<const Res&>(fn(c, *request, *prepared)));
    };
  };
}

// The routes: a reading one runs fn(c, request) in a read transaction, a writing one in a write
// transaction; writing(op, pre, fn) first runs pre(p, request) outside it (see typed).
template <class Req, class Res, class Fn>
Operation reading(const backend::Operation<Req, Res>& op, Fn fn) {
  return {op.info, false, typed<Req, Res>(std::move(fn))};
}
template <class Req, class Res, class Fn>
Operation writing(const backend::Operation<Req, Res>& op, Fn fn) {
  return {op.info, true, typed<Req, Res>(std::move(fn))};
}
template <class Req, class Res, class Pre, class Fn>
Operation writing(const backend::Operation<Req, Res>& op, Pre pre, Fn fn) {
  return {op.info, true, typed<Req, Res>(std::move(pre), std::move(fn))};
}

// The live session behind a session ticket or (auth Entity) an entity token, with its player's
// title; refuses a missing, unknown or expired one by the name the operation's kind uses.
Session requireSession(SessionStore& sessions, OperationAuth auth, const std::string& token, Millis now,
                       std::string& titleId);

// Before the transaction: `fn` on the stores of a read-only transaction of its own (on one
// snapshot, on a reader connection), for the slow part's lookups.
void readStores(Prepare& p, const std::function<void(Stores&)>& fn);

// Before the transaction of an operation that does slow work: refuses a request without a
// live session ticket (as the transaction would), so that no one without a session costs it.
void requireLiveSession(Prepare& p);

// The operation groups; the service joins them into one dispatch table.
std::vector<Operation> loginOperations();
std::vector<Operation> accountOperations();
std::vector<Operation> dataOperations();
std::vector<Operation> economyOperations();  // statistics, store, inventory, currencies, containers
std::vector<Operation> socialOperations();   // trading, matchmaking, events, functions, friends, characters

// --- Shared parts and helpers ----------------------------------------------------------------

struct EconomyConfig;

// Failed password logins, kept in memory (a restart forgives). Three counts, each in fixed
// windows:
// - per account and client address: at the limit that address may not try that account again
//   until the window ends, so a guesser stops without stopping anyone else;
// - per address, over every account it tries: a sprayer stops;
// - per account, of failures from addresses that never logged in to it: past the same limit
//   the account is slowed, not locked. Such addresses then get one try per growing interval
//   (slowStep, doubling, at most slowMax), shared by all of them; addresses the owner logged in
//   from keep their full rate, so guessing can never lock the owner out.
// A throttled login costs no password work.
class LoginThrottle {
 public:
  explicit LoginThrottle(const LoginLimits& limits) : limits_(limits) {}
  // Whether a login for `account` from `address` ("" = in process) may proceed; when not,
  // `why` says which limit holds.
  bool allowed(const std::string& account, std::string_view address, Millis now, std::string* why = nullptr);
  void failed(const std::string& account, std::string_view address, Millis now);
  void succeeded(const std::string& account, std::string_view address);
  // Account-recovery mails: a few per e-mail address and window, and the address limit per
  // sender. Counted whether or not an account has the address.
  bool recoveryAllowed(const std::string& email, std::string_view address, Millis now);
  static constexpr unsigned kRecoveriesPerEmail = 3;

 private:
  struct Window {
    Millis start = 0;
    unsigned failures = 0;
    Millis lastTry = 0;  // accounts: the last try of an unknown address while slowed
  };
  using Counts = std::map<std::string, Window, std::less<>>;
  Window* live(Counts& m, std::string_view key, Millis now);
  void count(Counts& m, std::string_view key, Millis now);
  void prune(Counts& m, Millis now);
  bool known(const std::string& account, std::string_view address) const;
  Millis slowdown(unsigned failures) const;

  LoginLimits limits_;
  std::mutex lock_;
  Counts pairs_, addresses_, accounts_, recoveries_;
  std::map<std::string, std::vector<std::string>, std::less<>> knownAddresses_;  // a few per account
};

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
  std::unique_ptr<LoginThrottle> throttle;  // made with the options
  PasswordHasher hasher;                    // every password hash and verification runs here
  // The economy of each title, parsed when the service starts and not changed after
  // (economy_config.cpp).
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
// How a credential is stored and looked up: as a digest, like session tickets, so a copy of
// the database does not hand out logins.
std::string credentialDigest(std::string_view external);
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
