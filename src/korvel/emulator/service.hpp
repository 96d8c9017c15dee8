#pragma once
// The local back-end service: every account and data operation the game uses, with real
// storage (SQLite or PostgreSQL), real sessions and the service's error names. It answers backend::Service
// calls in-process (fsmrun's default) and sits behind the HTTP server of backend-server.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/backend/operation.hpp"
#include "korvel/backend/records_models.hpp"
#include "korvel/backend/service.hpp"
#include "korvel/emulator/clock.hpp"

namespace korvel::emulator {

class TitleCatalog;

// Failed logins (wrong password or unknown name) allowed within one window: of one account from
// one client address, and from one address over all accounts, before further logins are refused
// with TooManyLoginAttempts until the window ends; and of one account from addresses that never
// logged in to it, before such addresses are slowed (see LoginThrottle). 0 turns a limit off.
struct LoginLimits {
  unsigned perAccount = 10;  // per account and address; also where the account's slowdown starts
  unsigned perAddress = 100;
  std::chrono::milliseconds window = std::chrono::minutes(15);
  std::chrono::milliseconds slowStep = std::chrono::seconds(1);
  std::chrono::milliseconds slowMax = std::chrono::minutes(1);
};

struct Options {
  // Without a title file every title identifier is served with an empty configuration.
  std::optional<std::filesystem::path> titleFile;
  // A file (state survives a restart), ":memory:", or a postgresql:// URL: a database that
  // several services (several backend-server processes) may share.
  std::string dbPath = ":memory:";
  std::chrono::milliseconds sessionTtl = std::chrono::hours(24);
  // Null: the system clock.
  std::shared_ptr<Clock> clock;
  // PBKDF2-HMAC-SHA512 rounds for new password hashes. Tests lower it to stay fast.
  unsigned passwordIterations = 210'000;
  // Connections reading in parallel (file and PostgreSQL databases).
  unsigned readConnections = 4;
  LoginLimits failedLogins;
};

// One message the service sent: a recovery e-mail or a push-registration confirmation.
struct OutboxMessage {
  std::string channel;  // "email" or "push"
  std::string titleId;
  std::string recipient;  // the e-mail address or the device token
  std::string backendId;
  std::string subject;
  std::string body;
  Millis created = 0;
};

class Service final : public backend::Service {
 public:
  // Throws TitleFileError for a bad title file and sql::Error when the database cannot be opened.
  explicit Service(Options options = {});
  ~Service() override;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  backend::ServiceReply handle(const backend::ServiceCall& call) override;

  // --- The service's own side, for tests and for operations that grant things -------------
  // Messages sent, oldest first.
  std::vector<OutboxMessage> outbox() const;
  // Creates a character of the player; returns its identifier.
  std::string createCharacter(const std::string& backendId, const std::string& name, const std::string& type);
  // Writes data the player may read but not change (scope "readonly" or "publisherReadonly").
  void writeReadOnlyData(const std::string& backendId, const std::map<std::string, std::string>& data,
                         backend::UserDataPermission permission, bool publisher = false);
  // The player a networking token was issued to, if the token is live for that application.
  std::optional<std::string> verifyNetToken(const std::string& appId, const std::string& token) const;

  // Where content download addresses point: "" gives file:// addresses of the files themselves
  // (in-process); backend-server sets its own "http://host:port" once it has bound its port.
  void setContentBaseUrl(std::string baseUrl);
  // The content file `key` of a title, only when it lies inside that title's content folder.
  std::optional<std::filesystem::path> contentFile(std::string_view titleId, std::string_view key) const;

  const TitleCatalog& titles() const;
  // Whether the operation hashes a password (a login with one, registration, adding one):
  // work the HTTP server gives threads of its own.
  bool passwordWork(std::string_view family, std::string_view operation) const;
  // Every operation the service answers, with the authentication it asks for: for
  // documentation and checks against the client's list.
  std::vector<backend::OperationInfo> operations() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvel::emulator
