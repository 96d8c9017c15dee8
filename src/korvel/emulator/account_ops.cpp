// The account description and identity lookups, linking and unlinking credentials, and the
// profile operations (user name and password, display name, avatar, language, attribution,
// push registration, networking token, combined information).

#include "korvel/emulator/crypto.hpp"
#include "korvel/emulator/operations.hpp"

namespace korvel::emulator {

// Describes one account for the caller. The self flag, worked out by whoever calls this, decides
// whether the private part is added. The code after the first test relies on refuse not returning,
// since it dereferences the stored account.
std::shared_ptr<rec::UserAccountInfo> accountInfo(Call& c, const std::string& playerId, bool self) {
  const auto stored = c.stores.players.account(playerId);
  if (!stored) refuse(ErrorCode::AccountNotFound);
  auto a = std::make_shared<rec::UserAccountInfo>();
  a->BackendId = playerId;
  a->Created = toDate(stored->created);
  a->Username = stored->username.value_or("");
  // The reference points at the new TitleInfo inside the result, so what is assigned through t
  // lands in the account directly.
  rec::UserTitleInfo& t = a->TitleInfo.emplace();
  t.DisplayName = stored->displayName.value_or("");
  t.Origination = rec::enumFromName<rec::UserOrigination>(stored->origination);
  t.Created = toDate(stored->created);
  // A login date that was never stored stays unset in the result rather than becoming a zero date.
  if (stored->firstLogin) t.FirstLogin = toDate(*stored->firstLogin);
  if (stored->lastLogin) t.LastLogin = toDate(*stored->lastLogin);
  t.isBanned = stored->banned;
  t.AvatarUrl = stored->avatarUrl;
  // Other players see who the account is, not how to get into it: no e-mail address and no
  // credentials (which this service takes as login identifiers).
  if (!self) return a;
  // An account without an e-mail address gets no PrivateInfo at all, not one with an empty
  // address.
  if (stored->email) a->PrivateInfo = rec::UserPrivateAccountInfo{*stored->email};
  // Only digests of the identifiers are kept: the owner sees which kinds are linked.
  for (const std::string& kind : c.stores.credentials.kinds(playerId)) credentialKind(kind).describe(*a, "");
  return a;
}

namespace {

// Gives the stored digest of the caller's credential of this kind, or nothing. There is a single
// value, so link and unlink treat a player as having at most one credential of each kind.
std::optional<std::string> ownCredential(Call& c, const CredentialKind& k) {
  return c.stores.credentials.ofPlayer(c.player(), k.kind);
}

rec::GetAccountInfoResult getAccountInfo(Call& c, const rec::GetAccountInfoRequest& r) {
  // The first identifier given decides, in this order; none at all means the caller.
  using Key = PlayerStore::Key;
  const std::pair<const std::optional<std::string>*, Key> by[] = {{&r.BackendId, Key::Id},
                                                                  {&r.Username, Key::Username},
                                                                  {&r.Email, Key::Email},
                                                                  {&r.TitleDisplayName, Key::DisplayName}};
  for (auto [value, key] : by) {
    // An empty text counts as not given: an empty BackendId with a Username set looks the account
    // up by user name.
    if (!*value || (*value)->empty()) continue;
    // An id is matched as given, while the other identifiers are lower-cased first, so Bob and bob
    // find the same account. When the lookup fails the request is refused; the identifiers after
    // it are not tried.
    const auto id = c.stores.players.find(c.titleId, key, key == Key::Id ? **value : lowerCase(**value));
    // By e-mail address only the caller's own account is found: otherwise any player could
    // learn whether an address plays, so another's address answers as an unknown one does.
    if (!id || (key == Key::Email && *id != c.player()))
      refuse(ErrorCode::AccountNotFound, "no account of this title matches");
    // Ownership is judged by the id that was found, so players who look themselves up by user name
    // still get their private part.
    return {accountInfo(c, *id, *id == c.player())};
  }
  return {accountInfo(c, c.player(), true)};
}

// GetBackendIDsFrom...IDs: the accounts behind outside identifiers; unknown ones are left out.
template <auto ListField, class Req, class Res>
Operation lookup(const backend::Operation<Req, Res>& op, std::string_view kindName) {
  // The kind is resolved once, when the operation is built, and the lambda keeps a reference to
  // it. The object that credentialKind refers to must therefore outlive the operation, which runs
  // long after this function has returned.
  const CredentialKind& k = credentialKind(kindName);
  return reading(op, [&k](Call& c, const Req& r) {
            Res out;
            for (const std::string& id : r.*ListField) {
              // Credentials are stored under digests, so the outside identifier is digested before
              // the search. The answer carries the identifier as the caller sent it.
              const auto player = c.stores.credentials.player(c.titleId, k.kind, credentialDigest(id));
              // The result can be shorter than the request, which is why each pair repeats its
              // identifier: three identifiers with one unknown give two pairs, in request order.
              if (!player) continue;
              using Pair = typename decltype(out.Data)::value_type;
              // Result types differ in whether their list holds pairs directly or through shared
              // pointers; the element type picks the form at compile time.
              if constexpr (rec::codec::IsShared<Pair>::value)
                out.Data.push_back(
                    std::make_shared<typename Pair::element_type>(typename Pair::element_type{id, *player}));
              else
                out.Data.push_back(Pair{id, *player});
            }
            return out;
          });
}

// Links an outside credential to the caller's account. IdField selects the request member that
// holds the identifier, and field is that member's name for messages. The caller's own credential
// is checked first and the credential's present holder second, and nothing is written until both
// checks have passed.
template <auto IdField, class Req, class Res>
Operation link(const backend::Operation<Req, Res>& op, std::string_view kindName, std::string_view field) {
  const CredentialKind& k = credentialKind(kindName);
  // The name is captured as a view, so its text must outlive the operation; the table below passes
  // string literals.
  return writing(op, [&k, field](Call& c, const Req& r) {
            const std::string external = credentialDigest(required(r.*IdField, field));
            if constexpr (requires { r.AuthTicket; }) required(r.AuthTicket, "AuthTicket");  // taken as valid
            // A different credential of the same kind blocks the link even with ForceLink, which
            // only settles claims by other accounts. The same credential passes here and ends as a
            // success below.
            if (auto mine = ownCredential(c, k); mine && *mine != external)
              refuse(ErrorCode::AccountAlreadyLinked,
                     "the account already has a linked " + std::string(field) + "; unlink it first");
            CredentialStore& credentials = c.stores.credentials;
            // A credential that somebody already holds has three outcomes: held by the caller, the
            // request succeeds without writing, so it can be repeated; held by another account, it
            // is refused without ForceLink and taken over with it.
            if (const auto holder = credentials.player(c.titleId, k.kind, external)) {
              if (*holder == c.player()) return rec::EmptyRecord{};
              if (!r.ForceLink.value_or(false))
                refuse(ErrorCode::LinkedAccountAlreadyClaimed,
                       "this " + std::string(field) + " is linked to another account");
              // The old link goes before the new one is added, so the credential does not end up
              // with two holders. The other account loses this credential.
              credentials.remove(c.titleId, k.kind, external);
            }
            credentials.add(c.titleId, k.kind, external, c.player(), credentialInfo(r), c.now);
            return rec::EmptyRecord{};
          });
}

// The credential an unlink request names, if it names one.
template <class Req>
std::string named(const Req& r) {
  // Which branch applies is decided at compile time by the members the request type has. Empty
  // text, from an unset member or from a type with none of these, tells unlink to accept whatever
  // credential is linked.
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
            // A named credential must be the one that is linked: with device A linked, a request
            // naming device B is refused and A stays. Without a name, having one of this kind is
            // enough.
            if (!mine || (!name.empty() && credentialDigest(name) != *mine))
              refuse(ErrorCode::AccountNotLinked, "the account has no such linked credential");
            // Removal goes by player and kind alone, so it relies on the test above to have
            // matched the name.
            c.stores.credentials.removeOf(c.player(), k.kind);
            return rec::EmptyRecord{};
          });
}

// Before the transaction: the checks that need no database, then the new password's hash,
// only for a caller with a live session.
std::string hashAddedPassword(Prepare& p, const rec::AddUsernamePasswordRequest& r) {
  // The session and the request's fields are checked first, so that a request that is bound to
  // fail does not cost a password hash. The keys returned by the checks are dropped here and
  // worked out again in addUsernamePassword.
  requireLiveSession(p);
  checkedUsername(required(r.Username, "Username"));
  checkedEmail(required(r.Email, "Email"));
  checkPassword(required(r.Password, "Password"));
  // The hash itself is the return value, so the request and options that the lambda refers to are
  // still alive while it works.
  return p.state.hasher.run([&] { return hashPassword(r.Password, p.state.options.passwordIterations); });
}

rec::AddUsernamePasswordResult addUsernamePassword(Call& c, const rec::AddUsernamePasswordRequest& r,
                                                   const std::string& passwordHash) {
  // The checked forms serve as the keys for uniqueness, while setLogin also receives the user name
  // and e-mail address as typed.
  const std::string usernameKey = checkedUsername(required(r.Username, "Username"));
  const std::string emailKey = checkedEmail(required(r.Email, "Email"));
  PlayerStore& players = c.stores.players;
  // This depends on stored data, so it belongs here and not in hashAddedPassword. The dereference
  // relies on the caller's account existing.
  if (players.account(c.player())->username)
    refuse(ErrorCode::AccountAlreadyLinked, "the account already has a user name");
  // A key held by the caller does not count as taken, so an e-mail address already on their own
  // account does not stop them from adding a user name.
  auto takenBy = [&](PlayerStore::Key by, const std::string& key) {
    const auto holder = players.find(c.titleId, by, key);
    return holder && *holder != c.player();
  };
  // Both keys are tested before setLogin, so a refusal leaves neither of them stored.
  if (takenBy(PlayerStore::Key::Username, usernameKey)) refuse(ErrorCode::UsernameNotAvailable);
  if (takenBy(PlayerStore::Key::Email, emailKey)) refuse(ErrorCode::EmailAddressNotAvailable);
  players.setLogin(c.player(), r.Username, usernameKey, r.Email, emailKey, passwordHash);
  return {r.Username};
}

rec::UpdateUserTitleDisplayNameResult updateDisplayName(Call& c, const rec::UpdateUserTitleDisplayNameRequest& r) {
  const std::string key = checkedDisplayName(required(r.DisplayName, "DisplayName"));
  PlayerStore& players = c.stores.players;
  // Names are compared by key, and the caller's own name is no conflict, so setting the same name
  // again succeeds.
  if (const auto holder = players.find(c.titleId, PlayerStore::Key::DisplayName, key); holder && *holder != c.player())
    refuse(ErrorCode::NameNotAvailable, "another player has this display name");
  players.setDisplayName(c.player(), r.DisplayName, key);
  return {r.DisplayName};
}

rec::EmptyRecord updateAvatarUrl(Call& c, const rec::UpdateAvatarUrlRequest& r) {
  c.stores.players.setAvatarUrl(c.player(), required(r.ImageUrl, "ImageUrl"));
  return {};
}

rec::SetProfileLanguageResult setProfileLanguage(Call& c, const rec::SetProfileLanguageRequest& r) {
  if (r.Entity) {
    // Type wins over TypeString. With neither given the text is empty, which the next test accepts
    // as the caller's own kind of entity.
    const std::string type = r.Entity->Type.value_or(r.Entity->TypeString.value_or(""));
    if (!type.empty() && type != "title_player_account")
      refuse(ErrorCode::InvalidParams, "Entity.Type must be title_player_account");
    // The id is compared with the session's entity id, not with the player id used for the stores.
    // An empty id means the caller's own profile.
    if (!r.Entity->Id.empty() && r.Entity->Id != c.session->entityId)
      refuse(ErrorCode::NotAuthorized, "a player may change only their own profile");
  }
  const std::string& language = required(r.Language, "Language");
  const auto account = c.stores.players.account(c.player());
  const std::optional<std::string> current = account->language;
  std::int32_t version = account->profileVersion;
  // An ExpectedVersion of 0 or less asks for no check. With the profile at version 3, a request
  // expecting 2 is refused, while 3 or 0 goes on.
  if (r.ExpectedVersion > 0 && r.ExpectedVersion != version)
    refuse(ErrorCode::InvalidParams, "ExpectedVersion " + std::to_string(r.ExpectedVersion) +
                                         " does not match the profile's version " + std::to_string(version));
  // Setting the same language writes nothing and keeps the version: at version 3 the answer is
  // None with 3, while a real change answers Updated with 4. A language never set differs from any
  // text, so the first one counts as a change. The version check comes earlier, so an outdated
  // version is refused even when nothing would change.
  if (current == language) return {rec::OperationTypes::None, version};
  ++version;
  c.stores.players.setLanguage(c.player(), language, version);
  return {rec::OperationTypes::Updated, version};
}

rec::EmptyRecord attributeInstall(Call& c, const rec::AttributeInstallRequest& r) {
  // One identifier is enough; the request is refused only when both are absent or empty.
  if (r.Idfa.value_or("").empty() && r.Adid.value_or("").empty())
    refuse(ErrorCode::InvalidParams, "Idfa or Adid is required");
  c.stores.players.attribute(c.player(), r.Idfa, r.Adid, c.now);
  return {};
}

rec::GetNetAuthenticationTokenResult netAuthToken(Call& c, const rec::GetNetAuthenticationTokenRequest& r) {
  const std::string& app = required(r.NetApplicationId, "NetApplicationId");
  const std::string token = randomHex(32);
  // Expired tokens are cleared whenever a new one is made, so they do not pile up while players
  // keep asking. These writes are why this operation is registered as writing although it is named
  // as a get.
  c.stores.sessions.forgetExpiredNetTokens(c.now);
  // Only the digest is stored, so the token in the answer cannot be read back from the store
  // later. It lasts as long as a session: with now at 1000 and a sessionTtl of 3600 it expires at
  // 4600.
  c.stores.sessions.addNetToken(sha256Hex(token), c.player(), app, c.now, c.now + c.state.options.sessionTtl.count());
  return {token};
}

template <class Req, class Res>
Operation pushRegistration(const backend::Operation<Req, Res>& op, std::string_view platform) {
  // The platform is captured as a view, so as with link the text must outlive the operation.
  return writing(op, [platform](Call& c, const Req& r) {
            const std::string& token = required(r.DeviceToken, "DeviceToken");
            c.stores.messages.registerPush(c.player(), platform, token, c.now);
            // The registration is stored first, whether or not a confirmation is wanted. The
            // confirmation goes to the token just registered, and an absent or empty message is
            // replaced by a fixed one.
            if (r.SendPushNotificationConfirmation.value_or(false)) {
              std::string message = r.ConfirmationMessage.value_or("");
              if (message.empty()) message = "Push notifications registered";
              c.stores.messages.send({"push", c.titleId, token, c.player(), c.titleId, message, c.now});
            }
            return rec::EmptyRecord{};
          });
}

rec::GetPlayerCombinedInfoResult playerCombinedInfo(Call& c, const rec::GetPlayerCombinedInfoRequest& r) {
  // An absent or empty BackendId means the caller; the chosen id is used for the check, the
  // payload and the answer alike.
  const std::string player = r.BackendId.value_or("").empty() ? c.player() : *r.BackendId;
  requirePlayer(c, player);
  if (!r.InfoRequestParameters) refuse(ErrorCode::InvalidParams, "InfoRequestParameters is required");
  return {player,
          std::make_shared<rec::GetPlayerCombinedInfoResultPayload>(combinedInfo(c, player, *r.InfoRequestParameters))};
}

}  // namespace

// Builds the table that ties each operation to its handler. The kind name selects the credential
// kind, so the link, unlink and lookup entries of one kind must use the same name: a credential
// linked under one name would not be found or removed under another.
std::vector<Operation> accountOperations() {
  using namespace rec;
  // Handlers that change a store are wrapped by writing and the others by reading.
  // AddUsernamePassword also has a step that runs before the transaction, whose result, the
  // password hash, reaches addUsernamePassword as its third argument.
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
