// Friends lists with each player's own tags per friend, the tags the title sets on players, and
// reports about players.

#include "korvel/emulator/social_internal.hpp"

namespace korvel::emulator::social {

namespace {

// Reports a player may file per day: enough for real grievances, not for flooding.
constexpr std::int32_t kReportsPerDay = 5;
constexpr Millis kDay = 24LL * 3600 * 1000;

std::vector<rec::TagModel> playerTags(Call& c, const std::string& player, const std::string& prefix = {}) {
  std::vector<rec::TagModel> out;
  for (std::string& tag : c.stores.social.tags(player))
    if (prefix.empty() || tag.rfind(prefix, 0) == 0) out.push_back({std::move(tag)});
  return out;
}

// The friend's profile, with the parts the constraints ask for (the display name without any).
rec::PlayerProfileModel profile(Call& c, const PlayerStore::Account& a, const rec::PlayerProfileViewConstraints* show) {
  rec::PlayerProfileModel p;
  p.PlayerId = a.id;
  p.TitleId = c.titleId;
  if (!show || show->ShowDisplayName) p.DisplayName = a.displayName;
  if (show && show->ShowAvatarUrl) p.AvatarUrl = a.avatarUrl;
  if (show && show->ShowCreated) p.Created = toDate(a.created);
  if (show && show->ShowLastLogin)
    if (a.lastLogin) p.LastLogin = toDate(*a.lastLogin);
  if (show && show->ShowTags) p.Tags = playerTags(c, p.PlayerId);
  return p;
}

rec::GetFriendsListResult friendsList(Call& c, const rec::GetFriendsListRequest& r) {
  rec::GetFriendsListResult out;
  for (auto& entry : c.stores.social.friends(c.player())) {
    const auto a = c.stores.players.account(entry.id);
    if (!a) continue;
    auto f = std::make_shared<rec::FriendInfo>();
    f->FriendBackendId = entry.id;
    f->TitleDisplayName = a->displayName.value_or("");
    f->Username = a->username.value_or("");
    f->Tags = std::move(entry.tags);
    f->Profile = profile(c, *a, r.ProfileConstraints.get());
    out.Friends.push_back(std::move(f));
  }
  return out;
}

rec::AddFriendResult addFriend(Call& c, const rec::AddFriendRequest& r) {
  // Exactly one way of naming the friend, as the service takes it.
  using Key = PlayerStore::Key;
  const std::pair<const std::optional<std::string>*, Key> by[] = {{&r.FriendBackendId, Key::Id},
                                                                  {&r.FriendUsername, Key::Username},
                                                                  {&r.FriendEmail, Key::Email},
                                                                  {&r.FriendTitleDisplayName, Key::DisplayName}};
  const std::pair<const std::optional<std::string>*, Key>* chosen = nullptr;
  for (const auto& entry : by) {
    if (!*entry.first || (*entry.first)->empty()) continue;
    if (chosen) refuse(ErrorCode::InvalidParams, "name the friend in exactly one way");
    chosen = &entry;
  }
  if (!chosen) refuse(ErrorCode::InvalidParams, "name the friend by back-end identifier, user name, e-mail or display name");
  const Key key = chosen->second;
  const auto friendId =
      c.stores.players.find(c.titleId, key, key == Key::Id ? **chosen->first : lowerCase(**chosen->first));
  if (!friendId) refuse(ErrorCode::AccountNotFound, "no player of this title matches");
  if (*friendId == c.player()) refuse(ErrorCode::CannotAddSelfAsFriend, "a player cannot befriend themselves");
  return {c.stores.social.befriend(c.player(), *friendId, c.now)};
}

void requireFriend(Call& c, const std::string& friendId) {
  if (!c.stores.social.isFriend(c.player(), required(friendId, "FriendBackendId")))
    refuse(ErrorCode::FriendNotFound, "player " + friendId + " is not on the friends list");
}

rec::EmptyRecord removeFriend(Call& c, const rec::RemoveFriendRequest& r) {
  requireFriend(c, r.FriendBackendId);
  c.stores.social.unfriend(c.player(), r.FriendBackendId);
  return {};
}

rec::EmptyRecord setFriendTags(Call& c, const rec::SetFriendTagsRequest& r) {
  requireFriend(c, r.FriendBackendId);
  c.stores.social.setFriendTags(c.player(), r.FriendBackendId, r.Tags);
  return {};
}

rec::GetPlayerTagsResult getPlayerTags(Call& c, const rec::GetPlayerTagsRequest& r) {
  requirePlayer(c, required(r.BackendId, "BackendId"));
  const std::string ns = r.Namespace.value_or("");
  rec::GetPlayerTagsResult out;
  out.BackendId = r.BackendId;
  for (rec::TagModel& t : playerTags(c, r.BackendId, ns.empty() ? std::string() : ns + "."))
    out.Tags.push_back(std::move(t.TagValue));
  return out;
}

rec::ReportPlayerResult reportPlayer(Call& c, const rec::ReportPlayerRequest& r) {
  requirePlayer(c, required(r.ReporteeId, "ReporteeId"));
  if (r.ReporteeId == c.player()) refuse(ErrorCode::InvalidParams, "a player cannot report themselves");
  const auto filed = static_cast<std::int32_t>(c.stores.social.reportsSince(c.player(), c.now - kDay));
  if (filed >= kReportsPerDay) refuse(ErrorCode::NotAuthorized, "no report submissions left today");
  c.stores.social.report(c.titleId, c.player(), r.ReporteeId, r.Comment.value_or(""), c.now);
  return {kReportsPerDay - filed - 1};
}

}  // namespace

void tagPlayer(Call& c, const std::string& player, const std::string& tag, bool add) {
  c.stores.social.tag(player, tag, add, c.now);
}

std::vector<Operation> friendOperations() {
  using namespace rec;
  return {
      reading(ops::GetFriendsList, friendsList),
      writing(ops::AddFriend, addFriend),
      writing(ops::RemoveFriend, removeFriend),
      writing(ops::SetFriendTags, setFriendTags),
      reading(ops::GetPlayerTags, getPlayerTags),
      writing(ops::ReportPlayer, reportPlayer),
  };
}

}  // namespace korvel::emulator::social
