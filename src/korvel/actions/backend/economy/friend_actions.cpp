/*
 * Implements the friend, tag and report actions: variables are declared in fields(), packed by
 * request() and filled again by write(), with the short bodies of these kept in the class
 * definitions. Two actions work without a request. One unpacks a FriendInfo holder, such as the
 * friends list delivers, into plain variables; the other builds a holder of profile constraints.
 * The friends list and the friend reader belong together, since the list request decides which
 * profile parts the reader can find.
 */
#include "korvel/actions/backend/economy/friend_actions.hpp"

#include "korvel/actions/foundation/holder_reading.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/actions/backend/economy/registration.hpp"

namespace korvel::actions {

using namespace economy;

// ---- friends list ----

void TARQActionsClientGetFriendsList::fields(ParamBuilder<Self>& p) {
  p.in(kIncludeSteamFriends, &Self::includeSteamFriends);
  p.in(kIncludeFacebookFriends, &Self::includeFacebookFriends);
  p.in("profileConstraints", &Self::profileConstraints)
      .tooltip("Not sent: the list always asks for avatar, creation, last login and tags");
  p.out("friends", &Self::friends).tooltip("One FriendInfo holder per friend");
}

// The profileConstraints variable is not read, so a holder made by the constraints builder further
// down has no effect on this list.
TARQActionsClientGetFriendsList::Request TARQActionsClientGetFriendsList::request() const {
  // The friend reader needs exactly these profile parts; the other flags stay off.
  auto constraints = std::make_shared<backend::PlayerProfileViewConstraints>();
  constraints->ShowAvatarUrl = true;
  constraints->ShowCreated = true;
  constraints->ShowLastLogin = true;
  // A part that the reader is to show from the profile must be switched on here first; its avatar
  // address and last login come from there.
  constraints->ShowTags = true;
  return {.IncludeSteamFriends = includeSteamFriends.value(),
          .IncludeFacebookFriends = includeFacebookFriends.value(),
          .ProfileConstraints = std::move(constraints)};
}

// ---- adding and removing ----

void TARQActionsClientAddFriend::fields(ParamBuilder<Self>& p) {
  p.in(kFriendBackendId, &Self::friendBackendID);
  p.in("friendUserName", &Self::friendUserName).tooltip("The friend's user name");
  p.in("friendEmail", &Self::friendEmail).tooltip("The friend's e-mail address");
  p.in("friendTitleDisplayName", &Self::friendTitleDisplayName).tooltip("The friend's display name in the game");
  p.out("created", &Self::created).tooltip("Whether a new friend link was made");
}

// Walks down the identifiers in a fixed order and fills a single request field: with both a user
// name and an e-mail set, only the user name is sent.
TARQActionsClientAddFriend::Request TARQActionsClientAddFriend::request() const {
  // The service takes exactly one identifier: the first one set wins. With none set, the empty
  // identifier goes as it is and the service refuses it.
  Request r;
  // Only empty text counts as not set. Nothing is trimmed, so an identifier of one blank wins over
  // a proper one further down.
  if (!friendBackendID.value().empty()) r.FriendBackendId = friendBackendID.value();
  else if (!friendUserName.value().empty()) r.FriendUsername = friendUserName.value();
  else if (!friendEmail.value().empty()) r.FriendEmail = friendEmail.value();
  else if (!friendTitleDisplayName.value().empty()) r.FriendTitleDisplayName = friendTitleDisplayName.value();
  else r.FriendBackendId = std::string();
  return r;
}

void TARQActionsClientRemoveFriend::fields(ParamBuilder<Self>& p) { p.in(kFriendBackendId, &Self::friendBackendID); }

// The tags replace the friend's whole list, so adding one tag means sending the old ones along
// with it.
void TARQActionsClientSetFriendTags::fields(ParamBuilder<Self>& p) {
  p.in(kFriendBackendId, &Self::friendBackendID);
  p.in("tags", &Self::tags).tooltip("The friend's complete new tag list (empty clears it)");
}

// ---- player tags and reports ----

void TARQActionsClientGetPlayerTags::fields(ParamBuilder<Self>& p) {
  p.in("backendID", &Self::backendID).tooltip("The player whose tags are read");
  p.in("nameSpace", &Self::nameSpace).tooltip("Only tags of this namespace (empty for all)");
  p.out("theBackendID", &Self::theBackendID).tooltip("The player the tags belong to");
  p.out("tags", &Self::tags).tooltip("The player's tags");
}

// The answer's player goes to theBackendID, which leaves the requested backendID as it was.
void TARQActionsClientGetPlayerTags::write(const Result& r) {
  theBackendID = r.BackendId;
  setTexts(tags, r.Tags);
}

void TARQActionsClientReportPlayer::fields(ParamBuilder<Self>& p) {
  p.in("reportID", &Self::reportID).tooltip("The back-end identifier of the reported player");
  p.in("comment", &Self::comment).tooltip("The reporter's comment");
  p.out("submissionsRemaining", &Self::submissionsRemaining)
      .tooltip("How many further reports the service accepts from this player");
}

// Takes the number from the variable and ignores the result passed in, so write() must have stored
// the answer first; otherwise the line shows the count from before. With 4 stored it reads "There
// are only 4 submissions left to use".
std::string TARQActionsClientReportPlayer::successLine(const Result&) const {
  return "TARQLog - Reporting Player was succesful! There are only " + std::to_string(submissionsRemaining.value()) +
         " submissions left to use (Client)!";
}

// ---- reader and builder ----

void TARQActionsClientGetUserFriendInfoProperties::fields(ParamBuilder<Self>& p) {
  p.in("friendInfo", &Self::friendInfo).tooltip("The friend to read");
  p.out("backendID", &Self::backendID).tooltip("The friend's back-end player identifier");
  p.out("avatarUrl", &Self::avatarUrl).tooltip("The address of the friend's avatar");
  p.out("titleInfoDisplayName", &Self::titleInfoDisplayName).tooltip("The friend's display name in the game");
  p.out("titleInfoLastLogin", &Self::titleInfoLastLogin)
      .tooltip("The friend's last login, as text (empty when unknown)");
  p.out("tags", &Self::tags).tooltip("The tags the player set on this friend");
}

// Copies one friend's record into the outputs. Without a usable holder it returns before the first
// assignment, so the outputs still show whatever was read last.
void TARQActionsClientGetUserFriendInfoProperties::run() {
  auto h = reading::holderFrom<cm::FriendInfo>(*this, friendInfo, "friendInfo");
  if (!h) return;
  // A reference into the holder's record, not a copy; h has to stay in scope until the last read
  // below.
  const auto& f = *h->record();
  backendID = f.FriendBackendId;
  titleInfoDisplayName = f.TitleDisplayName;
  // A friend without a profile reads as one whose profile is empty.
  avatarUrl = f.Profile ? f.Profile->AvatarUrl.value_or(std::string()) : std::string();
  // The date is written in the form of the action's culture. A missing profile and a profile
  // without a login both arrive as nullopt and are treated alike.
  titleInfoLastLogin = dateText(culture(), f.Profile ? f.Profile->LastLogin : std::nullopt);
  setTexts(tags, f.Tags);
  // The phrase is passed by hand because this action declares no options with a phrase; the line
  // is written only when log is on.
  if (log) info(formatSuccessLine("Getting User Account Info Properties"));
}

void TARQActionsClientSetPlayerProfileViewConstraints::fields(ParamBuilder<Self>& p) {
  p.in("ShowAvatarUrl", &Self::ShowAvatarUrl).tooltip("Show the avatar address");
  p.in("ShowMemberships", &Self::ShowMemberships).tooltip("Show the memberships");
  p.out("infoRequestParameters", &Self::infoRequestParameters).tooltip("A new PlayerProfileViewConstraints holder");
}

// Only the avatar and membership flags follow the action's settings; the six set to true below are
// switched on in each run. Every run builds a fresh record, so constraints handed out earlier do
// not change when the settings do.
void TARQActionsClientSetPlayerProfileViewConstraints::run() {
  auto c = std::make_shared<backend::PlayerProfileViewConstraints>();
  c->ShowAvatarUrl = ShowAvatarUrl;
  c->ShowMemberships = ShowMemberships;
  c->ShowCreated = true;
  c->ShowDisplayName = true;
  c->ShowLastLogin = true;
  c->ShowPushNotificationRegistrations = true;
  c->ShowStatistics = true;
  c->ShowTags = true;
  // The record is moved into the holder last, because c no longer owns it afterwards and must not
  // be used to set further flags.
  wrapInto(infoRequestParameters, std::move(c));
}

// Adds each action of the friends part to the catalogue under "backend", the readers and builders
// included.
void registerFriendActions(fsm::Catalogue& c) {
  c.actions.add<TARQActionsClientGetFriendsList>("backend");
  c.actions.add<TARQActionsClientAddFriend>("backend");
  c.actions.add<TARQActionsClientRemoveFriend>("backend");
  c.actions.add<TARQActionsClientSetFriendTags>("backend");
  c.actions.add<TARQActionsClientGetPlayerTags>("backend");
  c.actions.add<TARQActionsClientReportPlayer>("backend");
  c.actions.add<TARQActionsClientGetUserFriendInfoProperties>("backend");
  c.actions.add<TARQActionsClientSetPlayerProfileViewConstraints>("backend");
}

}  // namespace korvel::actions
