/*
 * Declares actions that exchange friend, tag and report data with the service, and two that work
 * on holders alone. Those naming an operation in their base class supply request() and, where the
 * answer carries something to keep, write(). The others name no operation and do their work in
 * run(). Results reach a state machine through the Fsm members, so a later action can take them
 * up, as the friend reader does with an item of the friends list.
 */
#pragma once
// Friends, player tags and reports: the friends list, adding and removing a friend, a friend's
// tags, a player's tags, reporting a player; the friend reader and the profile-constraints
// builder.

#include <string>

#include "korvel/actions/backend/economy/economy_shared.hpp"
#include "korvel/backend/records_operations_social.hpp"

namespace korvel::actions {

class TARQActionsClientGetFriendsList final
    : public BackendAction<TARQActionsClientGetFriendsList, backend::ops::GetFriendsList> {
 public:
  // Both switches are passed on as they stand; no other variable of this action shapes the
  // request.
  FsmBool includeSteamFriends;
  FsmBool includeFacebookFriends;
  FsmHolder<economy::cm::PlayerProfileViewConstraints> profileConstraints;  // the request sends its own fixed flags
  FsmHolderArray<economy::cm::FriendInfo> friends;
  static constexpr BackendOptions options{.phrase = "Getting Friends List"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
  // Wraps the answer's records in holders, since an object array cannot carry the plain records
  // themselves.
  void write(const Result& r) { wrapAll(friends, r.Friends); }
};

// Sends exactly one identifier: the first one set of backend id, user name, e-mail and title
// display name.
class TARQActionsClientAddFriend final : public BackendAction<TARQActionsClientAddFriend, backend::ops::AddFriend> {
 public:
  FsmString friendBackendID;
  FsmString friendUserName;
  FsmString friendEmail;
  FsmString friendTitleDisplayName;
  // Comes from the service's answer, so it has meaning only after a successful run.
  FsmBool created;
  static constexpr BackendOptions options{.phrase = "Adding Friend"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const;
  void write(const Result& r) { created = r.Created; }
};

// Has no write() of its own: the answer holds nothing that this action keeps.
class TARQActionsClientRemoveFriend final
    : public BackendAction<TARQActionsClientRemoveFriend, backend::ops::RemoveFriend> {
 public:
  FsmString friendBackendID;
  static constexpr BackendOptions options{.phrase = "Removing Friend"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const { return {.FriendBackendId = friendBackendID.value()}; }
};

// The request carries the complete list, and an empty array is sent as an empty list, which clears
// the friend's tags.
class TARQActionsClientSetFriendTags final
    : public BackendAction<TARQActionsClientSetFriendTags, backend::ops::SetFriendTags> {
 public:
  FsmString friendBackendID;
  FsmArray tags{VarType::String};
  static constexpr BackendOptions options{.phrase = "Setting Friend Tags"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const { return {.FriendBackendId = friendBackendID.value(), .Tags = textList(tags)}; }
};

class TARQActionsClientGetPlayerTags final
    : public BackendAction<TARQActionsClientGetPlayerTags, backend::ops::GetPlayerTags> {
 public:
  FsmString backendID;
  FsmString nameSpace;
  // Kept apart from backendID so that the answer does not overwrite the player asked for.
  FsmString theBackendID;
  FsmArray tags{VarType::String};
  static constexpr BackendOptions options{.phrase = "Getting Player Tags"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const { return {.BackendId = backendID.value(), .Namespace = nameSpace.value()}; }
  void write(const Result& r);
};

// Its success line is its own, with the remaining submissions in it.
class TARQActionsClientReportPlayer final
    : public BackendAction<TARQActionsClientReportPlayer, backend::ops::ReportPlayer> {
 public:
  FsmString reportID;
  FsmString comment;
  // Written by write() and read back by successLine(), which ties the two to that order.
  FsmInt submissionsRemaining;
  static constexpr BackendOptions options{.phrase = "Reporting Player"};
  static void fields(ParamBuilder<Self>& p);
  Request request() const { return {.ReporteeId = reportID.value(), .Comment = comment.value()}; }
  void write(const Result& r) { submissionsRemaining = r.SubmissionsRemaining; }
  std::string successLine(const Result& r) const;
};

// The base names no operation, so there is no request or phrase here, and run() does all the work
// from the holder it is given.
class TARQActionsClientGetUserFriendInfoProperties final
    : public BackendAction<TARQActionsClientGetUserFriendInfoProperties> {
 public:
  FsmHolder<economy::cm::FriendInfo> friendInfo;
  FsmString backendID;
  FsmString avatarUrl;
  FsmString titleInfoDisplayName;
  FsmString titleInfoLastLogin;
  // Taken from the friend record itself, not from its profile, so they are there even for a friend
  // without one.
  FsmArray tags{VarType::String};
  static void fields(ParamBuilder<Self>& p);
  void run();
};

class TARQActionsClientSetPlayerProfileViewConstraints final
    : public BackendAction<TARQActionsClientSetPlayerProfileViewConstraints> {
 public:
  // These two are plain settings, not state-machine variables, and both start switched off. The
  // remaining flags have no member here because run() sets them itself.
  bool ShowAvatarUrl = false;
  bool ShowMemberships = false;
  // Receives a new holder in each run, replacing the reference to the one before.
  FsmHolder<economy::cm::PlayerProfileViewConstraints> infoRequestParameters;
  static void fields(ParamBuilder<Self>& p);
  void run();
};

}  // namespace korvel::actions
