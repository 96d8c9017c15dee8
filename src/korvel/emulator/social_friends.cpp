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
  auto q = c.db.query("SELECT tag FROM player_tags WHERE player_id = ? ORDER BY created, rowid", player);
  while (q.next()) {
    std::string tag = q.text(0);
    if (prefix.empty() || tag.rfind(prefix, 0) == 0) out.push_back({std::move(tag)});
  }
  return out;
}

// The friend's profile, with the parts the constraints ask for (the display name without any).
rec::PlayerProfileModel profile(Call& c, sql::Query& q, const rec::PlayerProfileViewConstraints* show) {
  rec::PlayerProfileModel p;
  p.PlayerId = q.text(0);
  p.TitleId = c.titleId;
  if (!show || show->ShowDisplayName) p.DisplayName = q.optText(1);
  if (show && show->ShowAvatarUrl) p.AvatarUrl = q.optText(3);
  if (show && show->ShowCreated) p.Created = toDate(q.i64(4));
  if (show && show->ShowLastLogin)
    if (auto t = q.optI64(5)) p.LastLogin = toDate(*t);
  if (show && show->ShowTags) p.Tags = playerTags(c, p.PlayerId);
  return p;
}

rec::GetFriendsListResult friendsList(Call& c, const rec::GetFriendsListRequest& r) {
  rec::GetFriendsListResult out;
  auto q = c.db.query(
      "SELECT p.id, p.display_name, p.username, p.avatar_url, p.created, p.last_login, f.tags "
      "FROM friends f JOIN players p ON p.id = f.friend_id WHERE f.player_id = ? ORDER BY f.created, f.rowid",
      c.player());
  while (q.next()) {
    auto f = std::make_shared<rec::FriendInfo>();
    f->FriendBackendId = q.text(0);
    f->TitleDisplayName = q.optText(1).value_or("");
    f->Username = q.optText(2).value_or("");
    f->Tags = unpackList(q.text(6));
    f->Profile = profile(c, q, r.ProfileConstraints.get());
    out.Friends.push_back(std::move(f));
  }
  return out;
}

rec::AddFriendResult addFriend(Call& c, const rec::AddFriendRequest& r) {
  // Exactly one way of naming the friend, as the service takes it.
  const std::pair<const std::optional<std::string>*, const char*> by[] = {{&r.FriendBackendId, "id"},
                                                                          {&r.FriendUsername, "username_key"},
                                                                          {&r.FriendEmail, "email_key"},
                                                                          {&r.FriendTitleDisplayName, "display_name_key"}};
  const std::pair<const std::optional<std::string>*, const char*>* chosen = nullptr;
  for (const auto& entry : by) {
    if (!*entry.first || (*entry.first)->empty()) continue;
    if (chosen) refuse(ErrorCode::InvalidParams, "name the friend in exactly one way");
    chosen = &entry;
  }
  if (!chosen) refuse(ErrorCode::InvalidParams, "name the friend by back-end identifier, user name, e-mail or display name");
  const std::string column = chosen->second;
  const std::string key = column == "id" ? **chosen->first : lowerCase(**chosen->first);
  auto q = c.db.query("SELECT id FROM players WHERE title_id = ? AND " + column + " = ?", c.titleId, key);
  if (!q.next()) refuse(ErrorCode::AccountNotFound, "no player of this title matches");
  const std::string friendId = q.text(0);
  if (friendId == c.player()) refuse(ErrorCode::CannotAddSelfAsFriend, "a player cannot befriend themselves");
  const int made =
      c.db.exec("INSERT INTO friends (player_id, friend_id, created) VALUES (?, ?, ?) ON CONFLICT DO NOTHING",
                c.player(), friendId, c.now);
  return {made > 0};
}

void requireFriend(Call& c, const std::string& friendId) {
  auto q = c.db.query("SELECT 1 FROM friends WHERE player_id = ? AND friend_id = ?", c.player(),
                      required(friendId, "FriendBackendId"));
  if (!q.next()) refuse(ErrorCode::FriendNotFound, "player " + friendId + " is not on the friends list");
}

rec::EmptyRecord removeFriend(Call& c, const rec::RemoveFriendRequest& r) {
  requireFriend(c, r.FriendBackendId);
  c.db.exec("DELETE FROM friends WHERE player_id = ? AND friend_id = ?", c.player(), r.FriendBackendId);
  return {};
}

rec::EmptyRecord setFriendTags(Call& c, const rec::SetFriendTagsRequest& r) {
  requireFriend(c, r.FriendBackendId);
  c.db.exec("UPDATE friends SET tags = ? WHERE player_id = ? AND friend_id = ?", packList(r.Tags), c.player(),
            r.FriendBackendId);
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
  auto q = c.db.query("SELECT COUNT(*) FROM reports WHERE reporter = ? AND created > ?", c.player(), c.now - kDay);
  q.next();
  const auto filed = static_cast<std::int32_t>(q.i64(0));
  if (filed >= kReportsPerDay) refuse(ErrorCode::NotAuthorized, "no report submissions left today");
  c.db.exec("INSERT INTO reports (title_id, reporter, reportee, comment, created) VALUES (?, ?, ?, ?, ?)", c.titleId,
            c.player(), r.ReporteeId, r.Comment.value_or(""), c.now);
  return {kReportsPerDay - filed - 1};
}

}  // namespace

void tagPlayer(Call& c, const std::string& player, const std::string& tag, bool add) {
  if (add)
    c.db.exec("INSERT INTO player_tags (player_id, tag, created) VALUES (?, ?, ?) ON CONFLICT DO NOTHING", player, tag,
              c.now);
  else
    c.db.exec("DELETE FROM player_tags WHERE player_id = ? AND tag = ?", player, tag);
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
