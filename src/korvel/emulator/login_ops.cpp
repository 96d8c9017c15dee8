// Logins with every kind of credential, registration and the account-recovery e-mail.

#include <algorithm>

#include "korvel/emulator/crypto.hpp"
#include "korvel/emulator/operations.hpp"

namespace korvel::emulator {

const std::vector<CredentialKind>& credentialKinds() {
  using A = rec::UserAccountInfo;
  static const std::vector<CredentialKind> kinds = {
      {"android", "Android", [](A& a, const std::string& id) { a.AndroidDeviceInfo = rec::UserAndroidDeviceInfo{id}; }},
      {"ios", "IOS", [](A& a, const std::string& id) { a.IosDeviceInfo = rec::UserIosDeviceInfo{id}; }},
      {"custom", "CustomId", [](A& a, const std::string& id) { a.CustomIdInfo = rec::UserCustomIdInfo{id}; }},
      {"facebook", "Facebook",
       [](A& a, const std::string& id) {
         a.FacebookInfo = rec::UserFacebookInfo{id, ""};
       }},
      {"gamecenter", "GameCenter", [](A& a, const std::string& id) { a.GameCenterInfo = rec::UserGameCenterInfo{id}; }},
      {"google", "Google",
       [](A& a, const std::string& id) {
         a.GoogleInfo = rec::UserGoogleInfo{id, "", "", ""};
       }},
      {"kongregate", "Kongregate",
       [](A& a, const std::string& id) {
         a.KongregateInfo = rec::UserKongregateInfo{id, ""};
       }},
      {"steam", "Steam",
       [](A& a, const std::string& id) {
         a.SteamInfo = rec::UserSteamInfo{id, "", std::nullopt, std::nullopt};
       }},
      {"twitch", "Twitch",
       [](A& a, const std::string& id) {
         a.TwitchInfo = rec::UserTwitchInfo{id, ""};
       }},
  };
  return kinds;
}

std::string credentialDigest(std::string_view external) { return sha256Hex(external); }

const CredentialKind& credentialKind(std::string_view kind) {
  for (const CredentialKind& k : credentialKinds())
    if (k.kind == kind) return k;
  throw std::logic_error("no credential kind " + std::string(kind));
}

// --- Rules for names and passwords ---------------------------------------------------------

namespace {
std::size_t codePoints(const std::string& s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](unsigned char ch) { return (ch & 0xC0) != 0x80; }));
}
}  // namespace

std::string checkedEmail(const std::string& email) {
  const auto at = email.find('@');
  const bool ok = email.size() <= 254 && at != std::string::npos && at > 0 &&
                  email.find('@', at + 1) == std::string::npos && email.find('.', at + 2) != std::string::npos &&
                  email.back() != '.' &&
                  std::none_of(email.begin(), email.end(), [](unsigned char ch) { return ch <= ' ' || ch == 0x7F; });
  if (!ok) refuse(ErrorCode::InvalidEmailAddress, "'" + email + "' is not an e-mail address");
  return lowerCase(email);
}

std::string checkedUsername(const std::string& username) {
  const bool ok = username.size() >= 3 && username.size() <= 20 &&
                  std::all_of(username.begin(), username.end(),
                              [](unsigned char ch) { return std::isalnum(ch) || ch == '_' || ch == '-' || ch == '.'; });
  if (!ok) refuse(ErrorCode::InvalidUsername, "a user name has 3 to 20 letters, digits, '_', '-' or '.'");
  return lowerCase(username);
}

void checkPassword(const std::string& password) {
  if (password.size() < 6 || password.size() > 100)
    refuse(ErrorCode::InvalidPassword, "a password has 6 to 100 characters");
}

std::string checkedDisplayName(const std::string& name) {
  const std::size_t n = codePoints(name);
  if (n < 3 || n > 25) refuse(ErrorCode::InvalidDisplayName, "a display name has 3 to 25 characters");
  return lowerCase(name);
}

// --- Failed-login throttle ----------------------------------------------------------------

LoginThrottle::Window* LoginThrottle::live(Counts& m, std::string_view key, Millis now) {
  auto it = m.find(key);
  if (it == m.end()) return nullptr;
  if (now - it->second.start >= limits_.window.count()) {
    m.erase(it);
    return nullptr;
  }
  return &it->second;
}

void LoginThrottle::count(Counts& m, std::string_view key, Millis now) {
  if (Window* w = live(m, key, now)) {
    ++w->failures;
    return;
  }
  // Guessing many names must not grow the table without end: old windows go first.
  if (m.size() >= 100'000) prune(m, now);
  m.insert_or_assign(std::string(key), Window{now, 1, 0});
}

void LoginThrottle::prune(Counts& m, Millis now) {
  std::erase_if(m, [&](const auto& kv) { return now - kv.second.start >= limits_.window.count(); });
  if (m.size() >= 100'000) m.clear();  // a flood within one window: start counting afresh
}

bool LoginThrottle::known(const std::string& account, std::string_view address) const {
  auto it = knownAddresses_.find(account);
  return it != knownAddresses_.end() && std::find(it->second.begin(), it->second.end(), address) != it->second.end();
}

Millis LoginThrottle::slowdown(unsigned failures) const {
  const unsigned doublings = std::min(failures - limits_.perAccount, 20u);
  return std::min<Millis>(limits_.slowStep.count() << doublings, limits_.slowMax.count());
}

namespace {
std::string pairKey(const std::string& account, std::string_view address) {
  return account + "\n" + std::string(address);
}
}  // namespace

bool LoginThrottle::allowed(const std::string& account, std::string_view address, Millis now, std::string* why) {
  std::lock_guard<std::mutex> guard(lock_);
  auto refuse = [&](const char* text) {
    if (why) *why = text;
    return false;
  };
  if (limits_.perAccount) {
    if (Window* w = live(pairs_, pairKey(account, address), now); w && w->failures >= limits_.perAccount)
      return refuse("too many failed logins for this account from this address");
  }
  if (limits_.perAddress && !address.empty()) {
    if (Window* w = live(addresses_, address, now); w && w->failures >= limits_.perAddress)
      return refuse("too many failed logins from this address");
  }
  if (limits_.perAccount && !known(account, address)) {
    if (Window* w = live(accounts_, account, now); w && w->failures >= limits_.perAccount) {
      if (w->lastTry && now - w->lastTry < slowdown(w->failures))
        return refuse("this account is being guessed at: logins from new addresses are slowed, try again shortly");
      w->lastTry = now;
    }
  }
  return true;
}

void LoginThrottle::failed(const std::string& account, std::string_view address, Millis now) {
  std::lock_guard<std::mutex> guard(lock_);
  if (limits_.perAccount) {
    count(pairs_, pairKey(account, address), now);
    if (!known(account, address)) count(accounts_, account, now);
  }
  if (limits_.perAddress && !address.empty()) count(addresses_, address, now);
}

void LoginThrottle::succeeded(const std::string& account, std::string_view address) {
  std::lock_guard<std::mutex> guard(lock_);
  pairs_.erase(pairKey(account, address));
  // The owner's addresses: the latest few, in a table as bounded as the counts.
  if (knownAddresses_.size() >= 100'000 && !knownAddresses_.count(account)) knownAddresses_.clear();
  auto& list = knownAddresses_[account];
  std::erase(list, std::string(address));
  list.insert(list.begin(), std::string(address));
  if (list.size() > 8) list.pop_back();
}

bool LoginThrottle::recoveryAllowed(const std::string& email, std::string_view address, Millis now) {
  std::lock_guard<std::mutex> guard(lock_);
  if (limits_.perAccount) {
    // Every request counts (they are not failures): a few mails per address and window.
    Window* w = live(recoveries_, email, now);
    if (w && w->failures >= kRecoveriesPerEmail) return false;
    count(recoveries_, email, now);
  }
  if (limits_.perAddress && !address.empty()) {
    const std::string key = "recovery\n" + std::string(address);
    Window* w = live(addresses_, key, now);
    if (w && w->failures >= limits_.perAddress) return false;
    count(addresses_, key, now);
  }
  return true;
}

// --- Sessions -------------------------------------------------------------------------------

rec::LoginResult startSession(Call& c, const std::string& playerId, bool newlyCreated,
                              const std::shared_ptr<rec::GetPlayerCombinedInfoRequestParams>& info) {
  PlayerStore& players = c.stores.players;
  const auto account = players.account(playerId);
  if (!account) refuse(ErrorCode::AccountNotFound);
  if (account->banned) refuse(ErrorCode::AccountBanned);
  const std::optional<Millis> previous = account->lastLogin;
  const std::string& entityId = account->entityId;
  const bool attributed = account->attributed.has_value();
  players.loggedIn(playerId, c.now);
  // Sessions long past their time are only dead weight; logins clear them as they go. One
  // lifetime of grace lets a late caller still hear that its ticket expired.
  c.stores.sessions.forgetExpired(c.now - c.state.options.sessionTtl.count());

  const std::string ticket = randomHex(32);
  const std::string entityToken = randomHex(32);
  const Millis expires = c.now + c.state.options.sessionTtl.count();
  c.stores.sessions.create(sha256Hex(ticket), sha256Hex(entityToken), playerId, c.now, expires);

  rec::LoginResult r;
  r.SessionTicket = ticket;
  r.BackendId = playerId;
  r.NewlyCreated = newlyCreated;
  r.SettingsForUser = rec::UserSettings{!attributed, false, false};
  if (previous) r.LastLoginTime = toDate(*previous);
  r.EntityToken = rec::EntityTokenResponse{rec::EntityKey{entityId, "title_player_account", std::nullopt}, entityToken,
                                           toDate(expires)};
  if (info) {
    const Session self{playerId, entityId, expires};
    const Session* before = c.session;
    c.session = &self;
    r.InfoResultPayload = std::make_shared<rec::GetPlayerCombinedInfoResultPayload>(combinedInfo(c, playerId, *info));
    c.session = before;
  }
  return r;
}

namespace {

std::string createPlayer(Call& c, std::string_view origination) {
  const std::string id = newId();
  c.stores.players.create(id, c.titleId, newId(), std::string(origination), c.now);
  return id;
}

}  // namespace

namespace {

// A login with an outside credential: the account linked to it, or (CreateAccount) a new one.
template <auto IdField, class Req, class Res>
Operation credentialLogin(const backend::Operation<Req, Res>& op, std::string_view kindName,
                          std::string_view field) {
  const CredentialKind& k = credentialKind(kindName);
  return writing(op, [&k, field](Call& c, const Req& r) {
            const std::string external = credentialDigest(required(r.*IdField, field));
            if constexpr (requires { r.AuthTicket; }) required(r.AuthTicket, "AuthTicket");  // taken as valid
            const std::string info = credentialInfo(r);

            CredentialStore& credentials = c.stores.credentials;
            if (const auto player = credentials.player(c.titleId, k.kind, external)) {
              if (info != "{}") credentials.setInfo(c.titleId, k.kind, external, info);
              return startSession(c, *player, false, r.InfoRequestParameters);
            }
            if (!r.CreateAccount.value_or(false))
              refuse(ErrorCode::AccountNotFound,
                     "no account is linked to this " + std::string(field) + " and CreateAccount is false");
            const std::string player = createPlayer(c, k.origination);
            credentials.add(c.titleId, k.kind, external, player, info, c.now);
            return startSession(c, player, true, r.InfoRequestParameters);
          });
}

// Logins by e-mail address or user name and password. Unknown names and wrong passwords give
// the same refusal after the same work, so the answer does not tell which accounts exist.
//
// The slow part (the hash) runs before the transaction: the stored hash is read on a reader
// connection and verified on the caller's thread, so wrong-password loops keep no writer busy.
// Failures are counted per account and per address, and a throttled login costs no hash.
struct PasswordCheck {
  std::string player, hash;  // the account and the hash that was verified
};

void requireTitle(Prepare& p, const std::string& titleId) {
  if (!p.state.titles->find(required(titleId, "TitleId")))
    refuse(ErrorCode::InvalidTitleId, "this service does not serve title " + titleId);
}

PasswordCheck verifyLogin(Prepare& p, const std::string& titleId, const std::string& name,
                          const std::string& password, PlayerStore::Key by) {
  const std::string key = lowerCase(name);
  const std::string account = titleId + "\n" + (by == PlayerStore::Key::Email ? "email" : "username") + "\n" + key;
  LoginThrottle& throttle = *p.state.throttle;
  std::string why;
  if (!throttle.allowed(account, p.peer, p.now, &why)) refuse(ErrorCode::TooManyLoginAttempts, why);
  std::optional<std::string> player, hash;
  readStores(p, [&](Stores& stores) {
    player = stores.players.find(titleId, by, key);
    hash = player ? stores.players.account(*player)->passwordHash : std::nullopt;
  });
  const bool ok =
      p.state.hasher.run([&] { return verifyPassword(password, hash ? *hash : p.state.decoyHash()); }) && player &&
      hash;
  if (!ok) {
    throttle.failed(account, p.peer, p.now);
    refuse(ErrorCode::InvalidUsernameOrPassword);
  }
  throttle.succeeded(account, p.peer);
  return {*player, *hash};
}

// Inside the transaction: the session, unless the password changed since it was verified.
rec::LoginResult passwordLogin(Call& c, const PasswordCheck& checked,
                               const std::shared_ptr<rec::GetPlayerCombinedInfoRequestParams>& info) {
  const auto account = c.stores.players.account(checked.player);
  if (!account || account->passwordHash != checked.hash) refuse(ErrorCode::InvalidUsernameOrPassword);
  return startSession(c, checked.player, false, info);
}

// Before the transaction: every check that needs no database, then the new password's hash.
std::string hashNewUserPassword(Prepare& p, const rec::RegisterBackendUserRequest& r) {
  const std::string username = r.Username.value_or("");
  const std::string email = r.Email.value_or("");
  const std::string displayName = r.DisplayName.value_or("");
  requireTitle(p, r.TitleId);
  if (r.RequireBothUsernameAndEmail.value_or(true)) {
    required(username, "Username");
    required(email, "Email");
  } else if (username.empty() && email.empty()) {
    refuse(ErrorCode::InvalidParams, "Username or Email is required");
  }
  required(r.Password, "Password");
  if (!username.empty()) checkedUsername(username);
  if (!email.empty()) checkedEmail(email);
  checkPassword(r.Password);
  if (!displayName.empty()) checkedDisplayName(displayName);
  return p.state.hasher.run([&] { return hashPassword(r.Password, p.state.options.passwordIterations); });
}

rec::RegisterBackendUserResult registerUser(Call& c, const rec::RegisterBackendUserRequest& r,
                                            const std::string& passwordHash) {
  const std::string username = r.Username.value_or("");
  const std::string email = r.Email.value_or("");
  const std::string displayName = r.DisplayName.value_or("");
  // The request's own checks ran before the transaction, in hashNewUserPassword.

  std::optional<std::string> usernameKey, emailKey, displayKey;
  if (!username.empty()) usernameKey = checkedUsername(username);
  if (!email.empty()) emailKey = checkedEmail(email);
  if (!displayName.empty()) displayKey = checkedDisplayName(displayName);

  PlayerStore& players = c.stores.players;
  using Key = PlayerStore::Key;
  auto taken = [&](Key by, const std::optional<std::string>& key) {
    return key && players.find(c.titleId, by, *key).has_value();
  };
  if (taken(Key::Username, usernameKey)) refuse(ErrorCode::UsernameNotAvailable);
  if (taken(Key::Email, emailKey)) refuse(ErrorCode::EmailAddressNotAvailable);
  if (taken(Key::DisplayName, displayKey)) refuse(ErrorCode::NameNotAvailable);

  const std::string player = createPlayer(c, "Organic");
  players.setLogin(player, usernameKey ? r.Username : std::nullopt, usernameKey, emailKey ? r.Email : std::nullopt,
                   emailKey, passwordHash);
  if (displayKey) players.setDisplayName(player, r.DisplayName, displayKey);

  rec::LoginResult s = startSession(c, player, true, nullptr);
  return {s.BackendId, s.SessionTicket, username, s.SettingsForUser, s.EntityToken};
}

// The answer is the same whether an account has the address or not, so the operation does not
// tell who plays; only the owner of the address learns it, from the mail. Requests are limited
// per address and per sender before the transaction (a refused one is refused either way).
std::string checkRecovery(Prepare& p, const rec::SendAccountRecoveryEmailRequest& r) {
  requireTitle(p, r.TitleId);
  const std::string key = checkedEmail(required(r.Email, "Email"));
  if (!p.state.throttle->recoveryAllowed(r.TitleId + "\n" + key, p.peer, p.now))
    refuse(ErrorCode::TooManyLoginAttempts, "too many recovery requests for this address or from this client");
  return key;
}

rec::EmptyRecord sendRecoveryEmail(Call& c, const rec::SendAccountRecoveryEmailRequest&, const std::string& key) {
  const auto player = c.stores.players.find(c.titleId, PlayerStore::Key::Email, key);
  if (!player) return {};
  c.stores.messages.send({"email", c.titleId, c.stores.players.account(*player)->email.value_or(key), *player,
                           "Account recovery for " + c.titleId,
                           "Someone asked to recover the account with this e-mail address in " + c.titleId +
                               ". If it was not you, ignore this message.",
                           c.now});
  return {};
}

}  // namespace

std::vector<Operation> loginOperations() {
  using namespace rec;
  return {
      credentialLogin<&LoginWithAndroidDeviceIDRequest::AndroidDeviceId>(ops::LoginWithAndroidDeviceID, "android", "AndroidDeviceId"),
      credentialLogin<&LoginWithIOSDeviceIDRequest::DeviceId>(ops::LoginWithIOSDeviceID, "ios", "DeviceId"),
      credentialLogin<&LoginWithCustomIDRequest::CustomId>(ops::LoginWithCustomID, "custom",
                                                                                     "CustomId"),
      credentialLogin<&LoginWithFacebookRequest::AccessToken>(ops::LoginWithFacebook, "facebook",
                                                                                        "AccessToken"),
      credentialLogin<&LoginWithGameCenterRequest::PlayerId>(ops::LoginWithGameCenter, "gamecenter", "PlayerId"),
      credentialLogin<&LoginWithGoogleAccountRequest::ServerAuthCode>(ops::LoginWithGoogleAccount, "google", "ServerAuthCode"),
      credentialLogin<&LoginWithKongregateRequest::KongregateId>(ops::LoginWithKongregate, "kongregate", "KongregateId"),
      credentialLogin<&LoginWithSteamRequest::SteamTicket>(ops::LoginWithSteam, "steam",
                                                                                  "SteamTicket"),
      credentialLogin<&LoginWithTwitchRequest::AccessToken>(ops::LoginWithTwitch, "twitch",
                                                                                    "AccessToken"),
      writing(ops::LoginWithEmailAddress, 
           [](Prepare& p, const LoginWithEmailAddressRequest& r) {
             requireTitle(p, r.TitleId);
             checkedEmail(required(r.Email, "Email"));
             return verifyLogin(p, r.TitleId, r.Email, required(r.Password, "Password"), PlayerStore::Key::Email);
           },
           [](Call& c, const LoginWithEmailAddressRequest& r, const PasswordCheck& checked) {
             return passwordLogin(c, checked, r.InfoRequestParameters);
           }),
      writing(ops::LoginWithBackend, 
           [](Prepare& p, const LoginWithBackendRequest& r) {
             requireTitle(p, r.TitleId);
             return verifyLogin(p, r.TitleId, required(r.Username, "Username"), required(r.Password, "Password"),
                                PlayerStore::Key::Username);
           },
           [](Call& c, const LoginWithBackendRequest& r, const PasswordCheck& checked) {
             return passwordLogin(c, checked, r.InfoRequestParameters);
           }),
      writing(ops::RegisterBackendUser, hashNewUserPassword, registerUser),
      writing(ops::SendAccountRecoveryEmail, checkRecovery, sendRecoveryEmail),
  };
}

}  // namespace korvel::emulator
