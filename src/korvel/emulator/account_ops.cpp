// The account description and identity lookups, linking and unlinking credentials, and the
// profile operations (user name and password, display name, avatar, language, attribution,
// push registration, networking token, combined information).

#include "korvel/emulator/crypto.hpp"
#include "korvel/emulator/operations.hpp"

namespace korvel::emulator {

std::shared_ptr<rec::UserAccountInfo> accountInfo(Call& c, const std::string& playerId, bool self) {
  auto q = c.db.query(
      "SELECT created, username, email, display_name, avatar_url, origination, first_login, last_login, banned "
      "FROM players WHERE id = ?",
      playerId);
  if (!q.next()) refuse(ErrorCode::AccountNotFound);
  auto a = std::make_shared<rec::UserAccountInfo>();
  a->BackendId = playerId;
  a->Created = toDate(q.i64(0));
  a->Username = q.text(1);
  rec::UserTitleInfo& t = a->TitleInfo.emplace();
  t.DisplayName = q.text(3);
  t.Origination = rec::enumFromName<rec::UserOrigination>(q.text(5));
  t.Created = toDate(q.i64(0));
  if (auto v = q.optI64(6)) t.FirstLogin = toDate(*v);
  if (auto v = q.optI64(7)) t.LastLogin = toDate(*v);
  t.isBanned = q.i64(8) != 0;
  t.AvatarUrl = q.optText(4);
  // Other players see who the account is, not how to get into it: no e-mail address and no
  // credentials (which this service takes as login identifiers).
  if (!self) return a;
  if (auto v = q.optText(2)) a->PrivateInfo = rec::UserPrivateAccountInfo{*v};
  auto creds = c.db.query("SELECT kind FROM credentials WHERE player_id = ?", playerId);
  // Only digests of the identifiers are kept: the owner sees which kinds are linked.
  while (creds.next()) credentialKind(creds.text(0)).describe(*a, "");
  return a;
}

namespace {

std::optional<std::string> ownCredential(Call& c, const CredentialKind& k) {
  auto q = c.db.query("SELECT external_id FROM credentials WHERE player_id = ? AND kind = ?", c.player(), k.kind);
  if (!q.next()) return std::nullopt;
  return q.text(0);
}

rec::GetAccountInfoResult getAccountInfo(Call& c, const rec::GetAccountInfoRequest& r) {
  // The first identifier given decides, in this order; none at all means the caller.
  const std::pair<const std::optional<std::string>*, const char*> by[] = {{&r.BackendId, "id"},
                                                                          {&r.Username, "username_key"},
                                                                          {&r.Email, "email_key"},
                                                                          {&r.TitleDisplayName, "display_name_key"}};
  for (auto [value, column] : by) {
    if (!*value || (*value)->empty()) continue;
    const std::string key = std::string_view(column) == "id" ? **value : lowerCase(**value);
    auto q =
        c.db.query("SELECT id FROM players WHERE title_id = ? AND " + std::string(column) + " = ?", c.titleId, key);
    // By e-mail address only the caller's own account is found: otherwise any player could
    // learn whether an address plays, so another's address answers as an unknown one does.
    const bool byEmail = std::string_view(column) == "email_key";
    if (!q.next() || (byEmail && q.text(0) != c.player()))
      refuse(ErrorCode::AccountNotFound, "no account of this title matches");
    const std::string id = q.text(0);
    return {accountInfo(c, id, id == c.player())};
  }
  return {accountInfo(c, c.player(), true)};
}

// GetBackendIDsFrom...IDs: the accounts behind outside identifiers; unknown ones are left out.
template <auto ListField, class Req, class Res>
Operation lookup(const backend::Operation<Req, Res>& op, std::string_view kindName) {
  const CredentialKind& k = credentialKind(kindName);
  return reading(op, [&k](Call& c, const Req& r) {
            Res out;
            for (const std::string& id : r.*ListField) {
              auto q =
                  c.db.query("SELECT player_id FROM credentials WHERE title_id = ? AND kind = ? AND external_id = ?",
                             c.titleId, k.kind, credentialDigest(id));
              if (!q.next()) continue;
              using Pair = typename decltype(out.Data)::value_type;
              if constexpr (rec::codec::IsShared<Pair>::value)
                out.Data.push_back(
                    std::make_shared<typename Pair::element_type>(typename Pair::element_type{id, q.text(0)}));
              else
                out.Data.push_back(Pair{id, q.text(0)});
            }
            return out;
          });
}

template <auto IdField, class Req, class Res>
Operation link(const backend::Operation<Req, Res>& op, std::string_view kindName, std::string_view field) {
  const CredentialKind& k = credentialKind(kindName);
  return writing(op, [&k, field](Call& c, const Req& r) {
            const std::string external = credentialDigest(required(r.*IdField, field));
            if constexpr (requires { r.AuthTicket; }) required(r.AuthTicket, "AuthTicket");  // taken as valid
            if (auto mine = ownCredential(c, k); mine && *mine != external)
              refuse(ErrorCode::AccountAlreadyLinked,
                     "the account already has a linked " + std::string(field) + "; unlink it first");
            auto q = c.db.query("SELECT player_id FROM credentials WHERE title_id = ? AND kind = ? AND external_id = ?",
                                c.titleId, k.kind, external);
            if (q.next()) {
              if (q.text(0) == c.player()) return rec::EmptyRecord{};
              if (!r.ForceLink.value_or(false))
                refuse(ErrorCode::LinkedAccountAlreadyClaimed,
                       "this " + std::string(field) + " is linked to another account");
              c.db.exec("DELETE FROM credentials WHERE title_id = ? AND kind = ? AND external_id = ?", c.titleId,
                        k.kind, external);
            }
            c.db.exec(
                "INSERT INTO credentials (title_id, kind, external_id, player_id, info, created) "
                "VALUES (?, ?, ?, ?, ?, ?)",
                c.titleId, k.kind, external, c.player(), credentialInfo(r), c.now);
            return rec::EmptyRecord{};
          });
}

// The credential an unlink request names, if it names one.
template <class Req>
std::string named(const Req& r) {
  if constexpr (requires { r.AndroidDeviceId; })
    return r.AndroidDeviceId.value_or("");
  else if constexpr (requires { r.DeviceId; })
    return r.DeviceId.value_or("");
  else if constexpr (requires { r.CustomId; })
    return r.CustomId;
  else
    return {};
}

template <class Req, class Res>
Operation unlink(const backend::Operation<Req, Res>& op, std::string_view kindName) {
  const CredentialKind& k = credentialKind(kindName);
  return writing(op, [&k](Call& c, const Req& r) {
            const auto mine = ownCredential(c, k);
            const std::string name = named(r);
            if (!mine || (!name.empty() && credentialDigest(name) != *mine))
              refuse(ErrorCode::AccountNotLinked, "the account has no such linked credential");
            c.db.exec("DELETE FROM credentials WHERE player_id = ? AND kind = ?", c.player(), k.kind);
            return rec::EmptyRecord{};
          });
}

// Before the transaction: the checks that need no database, then the new password's hash,
// only for a caller with a live session.
std::string hashAddedPassword(Prepare& p, const rec::AddUsernamePasswordRequest& r) {
  requireLiveSession(p);
  checkedUsername(required(r.Username, "Username"));
  checkedEmail(required(r.Email, "Email"));
  checkPassword(required(r.Password, "Password"));
  return p.state.hasher.run([&] { return hashPassword(r.Password, p.state.options.passwordIterations); });
}

rec::AddUsernamePasswordResult addUsernamePassword(Call& c, const rec::AddUsernamePasswordRequest& r,
                                                   const std::string& passwordHash) {
  const std::string usernameKey = checkedUsername(required(r.Username, "Username"));
  const std::string emailKey = checkedEmail(required(r.Email, "Email"));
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
  c.db.exec(
      "UPDATE players SET username = ?, username_key = ?, email = ?, email_key = ?, password_hash = ? "
      "WHERE id = ?",
      r.Username, usernameKey, r.Email, emailKey, passwordHash,
      c.player());
  return {r.Username};
}

rec::UpdateUserTitleDisplayNameResult updateDisplayName(Call& c, const rec::UpdateUserTitleDisplayNameRequest& r) {
  const std::string key = checkedDisplayName(required(r.DisplayName, "DisplayName"));
  auto q = c.db.query("SELECT 1 FROM players WHERE title_id = ? AND display_name_key = ? AND id <> ?", c.titleId, key,
                      c.player());
  if (q.next()) refuse(ErrorCode::NameNotAvailable, "another player has this display name");
  c.db.exec("UPDATE players SET display_name = ?, display_name_key = ? WHERE id = ?", r.DisplayName, key, c.player());
  return {r.DisplayName};
}

rec::EmptyRecord updateAvatarUrl(Call& c, const rec::UpdateAvatarUrlRequest& r) {
  c.db.exec("UPDATE players SET avatar_url = ? WHERE id = ?", required(r.ImageUrl, "ImageUrl"), c.player());
  return {};
}

rec::SetProfileLanguageResult setProfileLanguage(Call& c, const rec::SetProfileLanguageRequest& r) {
  if (r.Entity) {
    const std::string type = r.Entity->Type.value_or(r.Entity->TypeString.value_or(""));
    if (!type.empty() && type != "title_player_account")
      refuse(ErrorCode::InvalidParams, "Entity.Type must be title_player_account");
    if (!r.Entity->Id.empty() && r.Entity->Id != c.session->entityId)
      refuse(ErrorCode::NotAuthorized, "a player may change only their own profile");
  }
  const std::string& language = required(r.Language, "Language");
  auto q = c.db.query("SELECT language, profile_version FROM players WHERE id = ?", c.player());
  q.next();
  const std::optional<std::string> current = q.optText(0);
  std::int32_t version = static_cast<std::int32_t>(q.i64(1));
  if (r.ExpectedVersion > 0 && r.ExpectedVersion != version)
    refuse(ErrorCode::InvalidParams, "ExpectedVersion " + std::to_string(r.ExpectedVersion) +
                                         " does not match the profile's version " + std::to_string(version));
  if (current == language) return {rec::OperationTypes::None, version};
  ++version;
  c.db.exec("UPDATE players SET language = ?, profile_version = ? WHERE id = ?", language, version, c.player());
  return {rec::OperationTypes::Updated, version};
}

rec::EmptyRecord attributeInstall(Call& c, const rec::AttributeInstallRequest& r) {
  if (r.Idfa.value_or("").empty() && r.Adid.value_or("").empty())
    refuse(ErrorCode::InvalidParams, "Idfa or Adid is required");
  c.db.exec(
      "UPDATE players SET attribution_idfa = COALESCE(?, attribution_idfa), "
      "attribution_adid = COALESCE(?, attribution_adid), attributed = ? WHERE id = ?",
      r.Idfa, r.Adid, c.now, c.player());
  return {};
}

rec::GetNetAuthenticationTokenResult netAuthToken(Call& c, const rec::GetNetAuthenticationTokenRequest& r) {
  const std::string& app = required(r.NetApplicationId, "NetApplicationId");
  const std::string token = randomHex(32);
  c.db.exec("DELETE FROM net_tokens WHERE expires <= ?", c.now);
  c.db.exec("INSERT INTO net_tokens (token_hash, player_id, app_id, created, expires) VALUES (?, ?, ?, ?, ?)",
            sha256Hex(token), c.player(), app, c.now, c.now + c.state.options.sessionTtl.count());
  return {token};
}

template <class Req, class Res>
Operation pushRegistration(const backend::Operation<Req, Res>& op, std::string_view platform) {
  return writing(op, [platform](Call& c, const Req& r) {
            const std::string& token = required(r.DeviceToken, "DeviceToken");
            c.db.exec(
                "INSERT INTO push_registrations (player_id, platform, device_token, created) "
                "VALUES (?, ?, ?, ?) ON CONFLICT (player_id, platform) DO UPDATE SET "
                "device_token = excluded.device_token, created = excluded.created",
                c.player(), platform, token, c.now);
            if (r.SendPushNotificationConfirmation.value_or(false)) {
              std::string message = r.ConfirmationMessage.value_or("");
              if (message.empty()) message = "Push notifications registered";
              c.db.exec(
                  "INSERT INTO outbox (title_id, channel, recipient, player_id, subject, body, created) "
                  "VALUES (?, 'push', ?, ?, ?, ?, ?)",
                  c.titleId, token, c.player(), c.titleId, message, c.now);
            }
            return rec::EmptyRecord{};
          });
}

rec::GetPlayerCombinedInfoResult playerCombinedInfo(Call& c, const rec::GetPlayerCombinedInfoRequest& r) {
  const std::string player = r.BackendId.value_or("").empty() ? c.player() : *r.BackendId;
  requirePlayer(c, player);
  if (!r.InfoRequestParameters) refuse(ErrorCode::InvalidParams, "InfoRequestParameters is required");
  return {player,
          std::make_shared<rec::GetPlayerCombinedInfoResultPayload>(combinedInfo(c, player, *r.InfoRequestParameters))};
}

}  // namespace

std::vector<Operation> accountOperations() {
  using namespace rec;
  return {
      reading(ops::GetAccountInfo, getAccountInfo),
      lookup<&GetBackendIDsFromFacebookIDsRequest::FacebookIDs>(ops::GetBackendIDsFromFacebookIDs, "facebook"),
      lookup<&GetBackendIDsFromGameCenterIDsRequest::GameCenterIDs>(ops::GetBackendIDsFromGameCenterIDs, "gamecenter"),
      lookup<&GetBackendIDsFromGoogleIDsRequest::GoogleIDs>(ops::GetBackendIDsFromGoogleIDs, "google"),
      lookup<&GetBackendIDsFromKongregateIDsRequest::KongregateIDs>(ops::GetBackendIDsFromKongregateIDs, "kongregate"),
      lookup<&GetBackendIDsFromSteamIDsRequest::SteamStringIDs>(ops::GetBackendIDsFromSteamIDs, "steam"),
      lookup<&GetBackendIDsFromTwitchIDsRequest::TwitchIds>(ops::GetBackendIDsFromTwitchIDs, "twitch"),

      link<&LinkAndroidDeviceIDRequest::AndroidDeviceId>(ops::LinkAndroidDeviceID, "android",
                                                                                     "AndroidDeviceId"),
      link<&LinkIOSDeviceIDRequest::DeviceId>(ops::LinkIOSDeviceID, "ios", "DeviceId"),
      link<&LinkCustomIDRequest::CustomId>(ops::LinkCustomID, "custom", "CustomId"),
      link<&LinkFacebookAccountRequest::AccessToken>(ops::LinkFacebookAccount, "facebook",
                                                                                 "AccessToken"),
      link<&LinkGameCenterAccountRequest::GameCenterId>(ops::LinkGameCenterAccount, "gamecenter", "GameCenterId"),
      link<&LinkGoogleAccountRequest::ServerAuthCode>(ops::LinkGoogleAccount, "google",
                                                                                "ServerAuthCode"),
      link<&LinkKongregateRequest::KongregateId>(ops::LinkKongregate, "kongregate", "KongregateId"),
      link<&LinkSteamAccountRequest::SteamTicket>(ops::LinkSteamAccount, "steam", "SteamTicket"),
      link<&LinkTwitchRequest::AccessToken>(ops::LinkTwitch, "twitch", "AccessToken"),

      unlink(ops::UnlinkAndroidDeviceID, "android"),
      unlink(ops::UnlinkIOSDeviceID, "ios"),
      unlink(ops::UnlinkCustomID, "custom"),
      unlink(ops::UnlinkFacebookAccount, "facebook"),
      unlink(ops::UnlinkGameCenterAccount, "gamecenter"),
      unlink(ops::UnlinkGoogleAccount, "google"),
      unlink(ops::UnlinkKongregate, "kongregate"),
      unlink(ops::UnlinkSteamAccount, "steam"),
      unlink(ops::UnlinkTwitch, "twitch"),

      writing(ops::AddUsernamePassword, hashAddedPassword, addUsernamePassword),
      writing(ops::UpdateUserTitleDisplayName, updateDisplayName),
      writing(ops::UpdateAvatarUrl, updateAvatarUrl),
      writing(ops::SetProfileLanguage, setProfileLanguage),
      writing(ops::AttributeInstall, attributeInstall),
      writing(ops::GetNetAuthenticationToken, netAuthToken),
      pushRegistration(ops::AndroidDevicePushNotificationRegistration, "android"),
      pushRegistration(ops::RegisterForIOSPushNotification, "ios"),
      reading(ops::GetPlayerCombinedInfo, playerCombinedInfo),
  };
}

}  // namespace korvel::emulator
