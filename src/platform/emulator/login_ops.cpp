// Logins with every kind of credential, registration and the account-recovery e-mail.

#include <algorithm>

#include "platform/emulator/crypto.hpp"
#include "platform/emulator/operations.hpp"

namespace korvel::emulator {

const std::vector<CredentialKind>& credentialKinds() {
  static const std::vector<CredentialKind> kinds = {
      {"android", "Android", "LoginWithAndroidDeviceID", "AndroidDeviceId", "LinkAndroidDeviceID",
       "AndroidDeviceId", "UnlinkAndroidDeviceID", "AndroidDeviceId", "AndroidDeviceInfo",
       "AndroidDeviceId", "", "", "", {"OS", "AndroidDevice"}, ""},
      {"ios", "IOS", "LoginWithIOSDeviceID", "DeviceId", "LinkIOSDeviceID", "DeviceId",
       "UnlinkIOSDeviceID", "DeviceId", "IosDeviceInfo", "IosDeviceId", "", "", "",
       {"OS", "DeviceModel"}, ""},
      {"custom", "CustomId", "LoginWithCustomID", "CustomId", "LinkCustomID", "CustomId",
       "UnlinkCustomID", "CustomId", "CustomIdInfo", "CustomId", "", "", "", {}, ""},
      {"facebook", "Facebook", "LoginWithFacebook", "AccessToken", "LinkFacebookAccount",
       "AccessToken", "UnlinkFacebookAccount", "", "FacebookInfo", "FacebookId",
       "GetBackendIDsFromFacebookIDs", "FacebookIDs", "FacebookId", {}, ""},
      {"gamecenter", "GameCenter", "LoginWithGameCenter", "PlayerId", "LinkGameCenterAccount",
       "GameCenterId", "UnlinkGameCenterAccount", "", "GameCenterInfo", "GameCenterId",
       "GetBackendIDsFromGameCenterIDs", "GameCenterIDs", "GameCenterId", {}, ""},
      {"google", "Google", "LoginWithGoogleAccount", "ServerAuthCode", "LinkGoogleAccount",
       "ServerAuthCode", "UnlinkGoogleAccount", "", "GoogleInfo", "GoogleId",
       "GetBackendIDsFromGoogleIDs", "GoogleIDs", "GoogleId", {}, ""},
      {"kongregate", "Kongregate", "LoginWithKongregate", "KongregateId", "LinkKongregate",
       "KongregateId", "UnlinkKongregate", "", "KongregateInfo", "KongregateId",
       "GetBackendIDsFromKongregateIDs", "KongregateIDs", "KongregateId", {}, "AuthTicket"},
      {"steam", "Steam", "LoginWithSteam", "SteamTicket", "LinkSteamAccount", "SteamTicket",
       "UnlinkSteamAccount", "", "SteamInfo", "SteamId", "GetBackendIDsFromSteamIDs",
       "SteamStringIDs", "SteamStringId", {}, ""},
      {"twitch", "Twitch", "LoginWithTwitch", "AccessToken", "LinkTwitch", "AccessToken",
       "UnlinkTwitch", "", "TwitchInfo", "TwitchId", "GetBackendIDsFromTwitchIDs", "TwitchIds",
       "TwitchId", {}, ""},
  };
  return kinds;
}

// --- Rules for names and passwords ---------------------------------------------------------

namespace {
// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). For "é", bytes C3 A9, C3
// counts and A9 does not, giving 1. Malformed text is counted, not rejected.
std::size_t codePoints(const std::string& s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](unsigned char ch) { return (ch & 0xC0) != 0x80; }));
}
}  // namespace

std::string checkedEmail(const std::string& email) {
  const auto at = email.find('@');
  const bool ok = email.size() <= 254 && at != std::string::npos && at > 0 &&
                  email.find('@', at + 1) == std::string::npos &&
                  email.find('.', at + 2) != std::string::npos && email.back() != '.' &&
                  std::none_of(email.begin(), email.end(),
                               [](unsigned char ch) { return ch <= ' ' || ch == 0x7F; });
  if (!ok) refuse(ErrorCode::InvalidEmailAddress, "'" + email + "' is not an e-mail address");
  return lowerCase(email);
}

std::string checkedUsername(const std::string& username) {
  const bool ok = username.size() >= 3 && username.size() <= 20 &&
                  std::all_of(username.begin(), username.end(), [](unsigned char ch) {
                    return std::isalnum(ch) || ch == '_' || ch == '-' || ch == '.';
                  });
  if (!ok)
    refuse(ErrorCode::InvalidUsername,
           "a user name has 3 to 20 letters, digits, '_', '-' or '.'");
  return lowerCase(username);
}

void checkPassword(const std::string& password) {
  // Measured in bytes, unlike a display name: three two-byte letters already reach the minimum of
  // 6. The upper bound also limits the text given to the hash.
  if (password.size() < 6 || password.size() > 100)
    refuse(ErrorCode::InvalidPassword, "a password has 6 to 100 characters");
}

std::string checkedDisplayName(const std::string& name) {
  // Code points are counted here, so 25 accented letters fit although they take 50 bytes.
  // lowerCase folds ASCII only, so names differing in the case of an accented letter get different
  // keys.
  const std::size_t n = codePoints(name);
  if (n < 3 || n > 25) refuse(ErrorCode::InvalidDisplayName, "a display name has 3 to 25 characters");
  return lowerCase(name);
}

// --- Sessions -------------------------------------------------------------------------------

Json startSession(Call& c, const std::string& playerId, bool newlyCreated) {
  std::optional<Millis> previous;
  std::string entityId;
  bool attributed = false;
  {
    auto q = c.db.query("SELECT last_login, entity_id, attributed, banned FROM players WHERE id = ?",
                        playerId);
    q.next();
    previous = q.optI64(0);
    entityId = q.text(1);
    attributed = !q.isNull(2);
    if (q.i64(3)) refuse(ErrorCode::AccountBanned);
  }
  c.db.exec("UPDATE players SET first_login = COALESCE(first_login, ?1), last_login = ?1 WHERE id = ?2",
            c.now, playerId);
  // Sessions past their time are only dead weight; logins clear them as they go.
  c.db.exec("DELETE FROM sessions WHERE expires <= ?", c.now);

  const std::string ticket = randomHex(32);
  const std::string entityToken = randomHex(32);
  const Millis expires = c.now + c.state.options.sessionTtl.count();
  c.db.exec("INSERT INTO sessions (ticket_hash, entity_hash, player_id, created, expires) "
            "VALUES (?, ?, ?, ?, ?)",
            sha256Hex(ticket), sha256Hex(entityToken), playerId, c.now, expires);

  Json r = Json::object();
  r["SessionTicket"] = ticket;
  r["BackendId"] = playerId;
  r["NewlyCreated"] = newlyCreated;
  if (previous) r["LastLoginTime"] = isoTime(*previous);
  r["SettingsForUser"] = {{"NeedsAttribution", !attributed}};
  r["EntityToken"] = {{"EntityToken", entityToken},
                      {"TokenExpiration", isoTime(expires)},
                      {"Entity", {{"Id", entityId}, {"Type", "title_player_account"}}}};
  if (auto params = c.request.object("InfoRequestParameters")) {
    const Session self{playerId, entityId, expires};
    Call asPlayer{c.request, c.db, c.state, c.now, c.titleId, c.title, &self};
    r["InfoResultPayload"] = combinedInfo(asPlayer, playerId, *params);
  }
  return r;
}

namespace {

std::string createPlayer(Call& c, std::string_view origination) {
  const std::string id = newId();
  c.db.exec("INSERT INTO players (id, title_id, entity_id, created, origination) VALUES (?, ?, ?, ?, ?)",
            id, c.titleId, newId(), c.now, origination);
  return id;
}

// What a login or link sends along with the credential and the service keeps (device model ...).
std::string credentialInfo(const Request& r, const CredentialKind& k) {
  Json info = Json::object();
  for (auto field : k.infoFields)
    if (auto v = r.optString(field)) info[std::string(field)] = *v;
  return info.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Json credentialLogin(Call& c, const CredentialKind& k) {
  const std::string external = c.request.required(k.loginField);
  if (!k.secretField.empty()) c.request.required(k.secretField);
  const bool create = c.request.flag("CreateAccount", false);
  const std::string info = credentialInfo(c.request, k);

  auto q = c.db.query("SELECT player_id FROM credentials WHERE title_id = ? AND kind = ? AND external_id = ?",
                      c.titleId, k.kind, external);
  if (q.next()) {
    const std::string player = q.text(0);
    if (info != "{}")
      c.db.exec("UPDATE credentials SET info = ? WHERE title_id = ? AND kind = ? AND external_id = ?",
                info, c.titleId, k.kind, external);
    return startSession(c, player, false);
  }
  if (!create)
    refuse(ErrorCode::AccountNotFound,
           "no account is linked to this " + std::string(k.loginField) + " (CreateAccount is false)");
  const std::string player = createPlayer(c, k.origination);
  c.db.exec("INSERT INTO credentials (title_id, kind, external_id, player_id, info, created) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            c.titleId, k.kind, external, player, info, c.now);
  return startSession(c, player, true);
}

// Logins by e-mail address or user name and password. Unknown names and wrong passwords give
// the same refusal after the same work, so the answer does not tell which accounts exist.
Json passwordLogin(Call& c, std::string_view nameField, std::string_view column) {
  const std::string name = c.request.required(nameField);
  const std::string password = c.request.required("Password");
  const std::string key = lowerCase(name);
  if (nameField == "Email") checkedEmail(name);

  std::optional<std::string> player, hash;
  auto q = c.db.query("SELECT id, password_hash FROM players WHERE title_id = ? AND " +
                          std::string(column) + " = ?",
                      c.titleId, key);
  if (q.next()) {
    player = q.text(0);
    hash = q.optText(1);
  }
  const bool ok = verifyPassword(password, hash.value_or(c.state.decoyHash())) && player && hash;
  if (!ok) refuse(ErrorCode::InvalidUsernameOrPassword);
  return startSession(c, *player, false);
}

Json registerUser(Call& c) {
  const auto& r = c.request;
  const std::string username = r.string("Username");
  const std::string email = r.string("Email");
  const std::string password = r.string("Password");
  const std::string displayName = r.string("DisplayName");
  if (r.flag("RequireBothUsernameAndEmail", true)) {
    r.required("Username");
    r.required("Email");
  } else if (username.empty() && email.empty()) {
    refuse(ErrorCode::InvalidParams, "Username or Email is required");
  }
  r.required("Password");

  std::optional<std::string> usernameKey, emailKey, displayKey;
  if (!username.empty()) usernameKey = checkedUsername(username);
  if (!email.empty()) emailKey = checkedEmail(email);
  checkPassword(password);
  if (!displayName.empty()) displayKey = checkedDisplayName(displayName);

  auto taken = [&](const char* column, const std::optional<std::string>& key) {
    if (!key) return false;
    auto q = c.db.query("SELECT 1 FROM players WHERE title_id = ? AND " + std::string(column) + " = ?",
                        c.titleId, *key);
    return q.next();
  };
  if (taken("username_key", usernameKey)) refuse(ErrorCode::UsernameNotAvailable);
  if (taken("email_key", emailKey)) refuse(ErrorCode::EmailAddressNotAvailable);
  if (taken("display_name_key", displayKey)) refuse(ErrorCode::NameNotAvailable);

  const std::string player = createPlayer(c, "Organic");
  c.db.exec("UPDATE players SET username = ?, username_key = ?, email = ?, email_key = ?, "
            "password_hash = ?, display_name = ?, display_name_key = ? WHERE id = ?",
            usernameKey ? std::optional(username) : std::nullopt, usernameKey,
            emailKey ? std::optional(email) : std::nullopt, emailKey,
            hashPassword(password, c.state.options.passwordIterations),
            displayKey ? std::optional(displayName) : std::nullopt, displayKey, player);

  Json session = startSession(c, player, true);
  Json out = Json::object();
  out["BackendId"] = session["BackendId"];
  out["SessionTicket"] = session["SessionTicket"];
  if (usernameKey) out["Username"] = username;
  out["SettingsForUser"] = session["SettingsForUser"];
  out["EntityToken"] = session["EntityToken"];
  return out;
}

Json sendRecoveryEmail(Call& c) {
  const std::string email = c.request.required("Email");
  const std::string key = checkedEmail(email);
  auto q = c.db.query("SELECT id, email FROM players WHERE title_id = ? AND email_key = ?", c.titleId, key);
  if (!q.next()) refuse(ErrorCode::AccountNotFound, "no account of this title has that e-mail address");
  const std::string player = q.text(0), to = q.text(1);
  c.db.exec("INSERT INTO outbox (title_id, channel, recipient, player_id, subject, body, created) "
            "VALUES (?, 'email', ?, ?, ?, ?, ?)",
            c.titleId, to, player, "Account recovery for " + c.titleId,
            "Someone asked to recover the account with this e-mail address in " + c.titleId +
                ". If it was not you, ignore this message.",
            c.now);
  return Json::object();
}

}  // namespace

std::vector<Operation> loginOperations() {
  std::vector<Operation> ops;
  for (const CredentialKind& k : credentialKinds())
    ops.push_back({"Client", k.loginOp, Access::Open, true, [&k](Call& c) { return credentialLogin(c, k); }});
  ops.push_back({"Client", "LoginWithEmailAddress", Access::Open, true,
                 [](Call& c) { return passwordLogin(c, "Email", "email_key"); }});
  ops.push_back({"Client", "LoginWithBackend", Access::Open, true,
                 [](Call& c) { return passwordLogin(c, "Username", "username_key"); }});
  ops.push_back({"Client", "RegisterBackendUser", Access::Open, true, registerUser});
  ops.push_back({"Client", "SendAccountRecoveryEmail", Access::Open, true, sendRecoveryEmail});
  return ops;
}

}  // namespace korvel::emulator
