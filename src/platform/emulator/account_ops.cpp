// Account description and identity lookups, linking and unlinking credentials, and the profile
// operations (user name and password, display name, avatar, language, attribution, push,
// networking token, combined information).

#include "platform/emulator/crypto.hpp"
#include "platform/emulator/operations.hpp"

namespace korvel::emulator {

Json accountInfo(Call& c, const std::string& playerId, bool self) {
  auto q = c.db.query(
      "SELECT created, username, email, display_name, avatar_url, origination, first_login, "
      "last_login, banned, entity_id FROM players WHERE id = ?",
      playerId);
  if (!q.next()) refuse(ErrorCode::AccountNotFound);
  Json a = Json::object();
  a["BackendId"] = playerId;
  a["Created"] = isoTime(q.i64(0));
  if (auto v = q.optText(1)) a["Username"] = *v;
  Json t = Json::object();
  if (auto v = q.optText(3)) t["DisplayName"] = *v;
  t["Origination"] = q.text(5);
  t["Created"] = isoTime(q.i64(0));
  if (auto v = q.optI64(6)) t["FirstLogin"] = isoTime(*v);
  if (auto v = q.optI64(7)) t["LastLogin"] = isoTime(*v);
  t["isBanned"] = q.i64(8) != 0;
  if (auto v = q.optText(4)) t["AvatarUrl"] = *v;
  t["TitlePlayerAccount"] = {{"Id", q.text(9)}, {"Type", "title_player_account"}};
  a["TitleInfo"] = std::move(t);
  // Other players see who the account is, not how to get into it: no e-mail address and no
  // credentials (which this service takes as login identifiers).
  if (!self) return a;
  if (auto v = q.optText(2)) a["PrivateInfo"] = {{"Email", *v}};
  auto creds = c.db.query("SELECT kind, external_id FROM credentials WHERE player_id = ?", playerId);
  while (creds.next()) {
    for (const CredentialKind& k : credentialKinds())
      if (k.kind == creds.text(0))
        a[std::string(k.infoBlock)] = {{std::string(k.infoField), creds.text(1)}};
  }
  return a;
}

namespace {

// Gives the stored digest of the player's credential of this kind, not the identifier itself, so
// callers must digest an identifier before comparing. One row is enough, because link refuses a
// second, different credential of the same kind.
std::optional<std::string> ownCredential(Call& c, const CredentialKind& k) {
  auto q = c.db.query("SELECT external_id FROM credentials WHERE player_id = ? AND kind = ?", c.player(), k.kind);
  if (!q.next()) return std::nullopt;
  return q.text(0);
}

Json getAccountInfo(Call& c) {
  // The first identifier given decides, in this order.
  static constexpr std::pair<std::string_view, std::string_view> by[] = {
      {"BackendId", "id"}, {"Username", "username_key"}, {"Email", "email_key"},
      {"TitleDisplayName", "display_name_key"}};
  for (auto [field, column] : by) {
    std::string value = c.request.string(field);
    if (value.empty()) continue;
    if (column != "id") value = lowerCase(value);
    auto q = c.db.query("SELECT id FROM players WHERE title_id = ? AND " + std::string(column) + " = ?",
                        c.titleId, value);
    if (!q.next()) refuse(ErrorCode::AccountNotFound, "no account matches " + std::string(field));
    const std::string id = q.text(0);
    return {{"AccountInfo", accountInfo(c, id, id == c.player())}};
  }
  return {{"AccountInfo", accountInfo(c, c.player(), true)}};
}

Json lookup(Call& c, const CredentialKind& k) {
  Json data = Json::array();
  for (const std::string& id : c.request.strings(k.lookupList)) {
    auto q = c.db.query("SELECT player_id FROM credentials WHERE title_id = ? AND kind = ? AND external_id = ?",
                        c.titleId, k.kind, id);
    if (q.next()) data.push_back({{std::string(k.lookupPairField), id}, {"BackendId", q.text(0)}});
  }
  return {{"Data", std::move(data)}};
}

Json link(Call& c, const CredentialKind& k) {
  const std::string external = c.request.required(k.linkField);
  if (!k.secretField.empty()) c.request.required(k.secretField);
  const bool force = c.request.flag("ForceLink", false);
  Json info = Json::object();
  for (auto field : k.infoFields)
    if (auto v = c.request.optString(field)) info[std::string(field)] = *v;

  if (auto mine = ownCredential(c, k); mine && *mine != external)
    refuse(ErrorCode::AccountAlreadyLinked,
           "the account already has a linked " + std::string(k.linkField) + "; unlink it first");
  auto q = c.db.query("SELECT player_id FROM credentials WHERE title_id = ? AND kind = ? AND external_id = ?",
                      c.titleId, k.kind, external);
  if (q.next()) {
    if (q.text(0) == c.player()) return Json::object();
    if (!force)
      refuse(ErrorCode::LinkedAccountAlreadyClaimed,
             "this " + std::string(k.linkField) + " is linked to another account");
    c.db.exec("DELETE FROM credentials WHERE title_id = ? AND kind = ? AND external_id = ?", c.titleId,
              k.kind, external);
  }
  c.db.exec("INSERT INTO credentials (title_id, kind, external_id, player_id, info, created) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            c.titleId, k.kind, external, c.player(),
            info.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), c.now);
  return Json::object();
}

Json unlink(Call& c, const CredentialKind& k) {
  auto mine = ownCredential(c, k);
  const std::string named = k.unlinkField.empty() ? std::string() : c.request.string(k.unlinkField);
  if (!mine || (!named.empty() && named != *mine))
    refuse(ErrorCode::AccountNotLinked, "the account has no such linked " + std::string(k.linkField));
  c.db.exec("DELETE FROM credentials WHERE player_id = ? AND kind = ?", c.player(), k.kind);
  return Json::object();
}

Json addUsernamePassword(Call& c) {
  const std::string username = c.request.required("Username");
  const std::string email = c.request.required("Email");
  const std::string password = c.request.required("Password");
  const std::string usernameKey = checkedUsername(username);
  const std::string emailKey = checkedEmail(email);
  checkPassword(password);
  {
    auto q = c.db.query("SELECT username FROM players WHERE id = ?", c.player());
    q.next();
    if (!q.isNull(0)) refuse(ErrorCode::AccountAlreadyLinked, "the account already has a user name");
  }
  auto takenBy = [&](const char* column, const std::string& key) {
    auto q = c.db.query("SELECT 1 FROM players WHERE title_id = ? AND " + std::string(column) + " = ? AND id <> ?",
                        c.titleId, key, c.player());
    return q.next();
  };
  if (takenBy("username_key", usernameKey)) refuse(ErrorCode::UsernameNotAvailable);
  if (takenBy("email_key", emailKey)) refuse(ErrorCode::EmailAddressNotAvailable);
  c.db.exec("UPDATE players SET username = ?, username_key = ?, email = ?, email_key = ?, password_hash = ? "
            "WHERE id = ?",
            username, usernameKey, email, emailKey,
            hashPassword(password, c.state.options.passwordIterations), c.player());
  return {{"Username", username}};
}

Json updateDisplayName(Call& c) {
  const std::string name = c.request.required("DisplayName");
  const std::string key = checkedDisplayName(name);
  auto q = c.db.query("SELECT 1 FROM players WHERE title_id = ? AND display_name_key = ? AND id <> ?",
                      c.titleId, key, c.player());
  if (q.next()) refuse(ErrorCode::NameNotAvailable, "another player has this display name");
  c.db.exec("UPDATE players SET display_name = ?, display_name_key = ? WHERE id = ?", name, key, c.player());
  return {{"DisplayName", name}};
}

Json updateAvatarUrl(Call& c) {
  c.db.exec("UPDATE players SET avatar_url = ? WHERE id = ?", c.request.required("ImageUrl"), c.player());
  return Json::object();
}

Json setProfileLanguage(Call& c) {
  if (auto entity = c.request.object("Entity")) {
    const std::string id = entity->string("Id");
    std::string type = entity->string("Type");
    if (type.empty()) type = entity->string("TypeString");
    if (!type.empty() && type != "title_player_account")
      refuse(ErrorCode::InvalidParams, "Entity.Type must be title_player_account");
    if (!id.empty() && id != c.session->entityId)
      refuse(ErrorCode::NotAuthorized, "a player may change only their own profile");
  }
  const std::string language = c.request.required("Language");
  auto q = c.db.query("SELECT language, profile_version FROM players WHERE id = ?", c.player());
  q.next();
  const std::optional<std::string> current = q.optText(0);
  std::int64_t version = q.i64(1);
  const auto expected = c.request.optInteger("ExpectedVersion").value_or(0);
  if (expected > 0 && expected != version)
    refuse(ErrorCode::InvalidParams, "ExpectedVersion " + std::to_string(expected) +
                                         " does not match the profile's version " + std::to_string(version));
  if (current == language) return {{"OperationResult", "NoChanges"}, {"VersionNumber", version}};
  ++version;
  c.db.exec("UPDATE players SET language = ?, profile_version = ? WHERE id = ?", language, version, c.player());
  return {{"OperationResult", "Updated"}, {"VersionNumber", version}};
}

Json attributeInstall(Call& c) {
  const auto idfa = c.request.optString("Idfa");
  const auto adid = c.request.optString("Adid");
  if (idfa.value_or("").empty() && adid.value_or("").empty())
    refuse(ErrorCode::InvalidParams, "Idfa or Adid is required");
  c.db.exec("UPDATE players SET attribution_idfa = COALESCE(?, attribution_idfa), "
            "attribution_adid = COALESCE(?, attribution_adid), attributed = ? WHERE id = ?",
            idfa, adid, c.now, c.player());
  return Json::object();
}

Json netAuthToken(Call& c) {
  const std::string app = c.request.required("NetApplicationId");
  const std::string token = randomHex(32);
  c.db.exec("INSERT INTO net_tokens (token_hash, player_id, app_id, created, expires) VALUES (?, ?, ?, ?, ?)",
            sha256Hex(token), c.player(), app, c.now, c.now + c.state.options.sessionTtl.count());
  return {{"NetCustomAuthenticationToken", token}};
}

Json pushRegistration(Call& c, std::string_view platform) {
  const std::string token = c.request.required("DeviceToken");
  c.db.exec("INSERT INTO push_registrations (player_id, platform, device_token, created) VALUES (?, ?, ?, ?) "
            "ON CONFLICT (player_id, platform) DO UPDATE SET device_token = excluded.device_token, "
            "created = excluded.created",
            c.player(), platform, token, c.now);
  if (c.request.flag("SendPushNotificationConfirmation", false)) {
    std::string message = c.request.string("ConfirmationMessage");
    if (message.empty()) message = "Push notifications registered";
    c.db.exec("INSERT INTO outbox (title_id, channel, recipient, player_id, subject, body, created) "
              "VALUES (?, 'push', ?, ?, ?, ?, ?)",
              c.titleId, token, c.player(), c.titleId, message, c.now);
  }
  return Json::object();
}

Json playerCombinedInfo(Call& c) {
  std::string player = c.request.string("BackendId");
  if (player.empty()) player = c.player();
  requirePlayer(c, player);
  auto params = c.request.object("InfoRequestParameters");
  if (!params) refuse(ErrorCode::InvalidParams, "InfoRequestParameters is required");
  return {{"BackendId", player}, {"InfoResultPayload", combinedInfo(c, player, *params)}};
}

}  // namespace

std::vector<Operation> accountOperations() {
  std::vector<Operation> ops = {
      {"Client", "GetAccountInfo", Access::Session, false, getAccountInfo},
      {"Client", "AddUsernamePassword", Access::Session, true, addUsernamePassword},
      {"Client", "UpdateUserTitleDisplayName", Access::Session, true, updateDisplayName},
      {"Client", "UpdateAvatarUrl", Access::Session, true, updateAvatarUrl},
      {"Profile", "SetProfileLanguage", Access::Entity, true, setProfileLanguage},
      {"Client", "AttributeInstall", Access::Session, true, attributeInstall},
      {"Client", "GetNetAuthenticationToken", Access::Session, true, netAuthToken},
      {"Client", "AndroidDevicePushNotificationRegistration", Access::Session, true,
       [](Call& c) { return pushRegistration(c, "android"); }},
      {"Client", "RegisterForIOSPushNotification", Access::Session, true,
       [](Call& c) { return pushRegistration(c, "ios"); }},
      {"Client", "GetPlayerCombinedInfo", Access::Session, false, playerCombinedInfo},
  };
  for (const CredentialKind& k : credentialKinds()) {
    ops.push_back({"Client", k.linkOp, Access::Session, true, [&k](Call& c) { return link(c, k); }});
    ops.push_back({"Client", k.unlinkOp, Access::Session, true, [&k](Call& c) { return unlink(c, k); }});
    if (!k.lookupOp.empty())
      ops.push_back({"Client", k.lookupOp, Access::Session, false, [&k](Call& c) { return lookup(c, k); }});
  }
  return ops;
}

}  // namespace korvel::emulator
