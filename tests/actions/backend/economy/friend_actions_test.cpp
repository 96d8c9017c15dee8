// Friends, player tags and reports: parameters, requests (the fixed profile flags, the one friend
// identifier), outputs, the report's own line, the friend reader and the constraints builder.

#include "korvel/actions/backend/economy/friend_actions.hpp"

#include <gtest/gtest.h>

#include "social_support.hpp"

namespace korvel::actions {
namespace {

using korvel::testing::Lines;
using korvel::testing::Machine;
using korvel::testing::SocialFixture;
using nlohmann::json;
namespace cm = KorvelAssets::ClientModels;
using korvel::testing::parseJson;

// Exercises the friend, tag and report actions through a scripted backend, then two local actions
// that read a friend record and build a constraints record. Request tests compare parsed bodies;
// output tests queue replies by call name and read the bound variables afterwards. The local
// actions need no reply and finish in one frame. Several variables are filled with old values
// beforehand, so that an output the action forgot to write is told apart from one it cleared.
// Constraints are compared as lists of flag names taken from their JSON form, both for a sent
// request and for a built record.
class FriendActions : public SocialFixture {
 public:
  // Decodes wire text instead of filling the record by hand, so a row can leave fields out, such
  // as the whole profile, just as an answer may.
  static std::shared_ptr<cm::FriendInfo> friendHolder(const char* record) {
    return cm::FriendInfo::create(std::make_shared<backend::FriendInfo>(backend::decode<backend::FriendInfo>(record).value()));
  }
  // The names of the flags set in a constraints record, as sent.
  static Lines flagsSet(const json& constraints) {
    Lines out;
    // This JSON type keeps its keys sorted, so the names come out alphabetically and the expected
    // lists below must be written in that order.
    for (auto it = constraints.begin(); it != constraints.end(); ++it)
      if (it.value() == true) out.push_back(it.key());
    return out;
  }
};

TEST_F(FriendActions, EachActionDeclaresItsParametersInOrder) {
  using korvel::testing::withClosing;
  // Rows list the parameters in declaration order, with the holder class in angle brackets.
  // Reordering a declaration fails here even when names and kinds stay the same.
  const std::pair<const char*, Lines> cases[] = {
      {"TARQActionsClientGetFriendsList",
       {"includeSteamFriends:bool:in", "includeFacebookFriends:bool:in",
        "profileConstraints:object:in<PlayerProfileViewConstraints>", "friends:array:out<FriendInfo>"}},
      {"TARQActionsClientAddFriend",
       {"friendBackendID:string:in", "friendUserName:string:in", "friendEmail:string:in",
        "friendTitleDisplayName:string:in", "created:bool:out"}},
      {"TARQActionsClientRemoveFriend", {"friendBackendID:string:in"}},
      {"TARQActionsClientSetFriendTags", {"friendBackendID:string:in", "tags:array:in"}},
      {"TARQActionsClientGetPlayerTags",
       {"backendID:string:in", "nameSpace:string:in", "theBackendID:string:out", "tags:array:out"}},
      {"TARQActionsClientReportPlayer", {"reportID:string:in", "comment:string:in", "submissionsRemaining:int:out"}},
      {"TARQActionsClientGetUserFriendInfoProperties",
       {"friendInfo:object:in<FriendInfo>", "backendID:string:out", "avatarUrl:string:out",
        "titleInfoDisplayName:string:out", "titleInfoLastLogin:string:out", "tags:array:out"}},
      {"TARQActionsClientSetPlayerProfileViewConstraints",
       {"ShowAvatarUrl:plain bool:in", "ShowMemberships:plain bool:in",
        "infoRequestParameters:object:out<PlayerProfileViewConstraints>"}},
  };
  for (const auto& [name, expected] : cases) {
    const auto* type = korvel::testing::catalogue().actions.find(name);
    // Ends the test when the name is not registered, before the type is dereferenced.
    ASSERT_NE(type, nullptr) << name;
    EXPECT_EQ(korvel::testing::describeParameters(*type), withClosing(expected)) << name;
  }
}

TEST_F(FriendActions, RequestsCarryTheListedFields) {
  struct Case {
    const char* name;
    std::function<json()> run;
    const char* body;
  };
  // A friend is added by one identifier, and fields for the others are left out of the body
  // instead of being sent empty. Unset tags behave differently: SetFriendTags sends an empty list,
  // which clears them, and GetPlayerTags sends an empty Namespace to ask for every one.
  const Case cases[] = {
      {"add by display name only",
       [&] { return requestOf<TARQActionsClientAddFriend>("AddFriend", {{"friendTitleDisplayName", "Ace"}}); },
       R"({"FriendTitleDisplayName":"Ace"})"},
      {"add: the backend id wins over the others",
       [&] {
         // Two identifiers are given and only FriendBackendId is expected in the body, so the
         // e-mail must be dropped and not sent alongside.
         return requestOf<TARQActionsClientAddFriend>("AddFriend",
                                                      {{"friendBackendID", "P2"}, {"friendEmail", "a@b.c"}});
       },
       R"({"FriendBackendId":"P2"})"},
      {"add by e-mail", [&] { return requestOf<TARQActionsClientAddFriend>("AddFriend", {{"friendEmail", "a@b.c"}}); },
       R"({"FriendEmail":"a@b.c"})"},
      {"remove", [&] { return requestOf<TARQActionsClientRemoveFriend>("RemoveFriend", {{"friendBackendID", "P2"}}); },
       R"({"FriendBackendId":"P2"})"},
      {"tags, cleared", [&] { return requestOf<TARQActionsClientSetFriendTags>("SetFriendTags", {{"friendBackendID", "P2"}}); },
       R"({"FriendBackendId":"P2","Tags":[]})"},
      {"tags",
       [&] {
         return requestOf<TARQActionsClientSetFriendTags>("SetFriendTags",
                                                          {{"friendBackendID", "P2"}, {"tags", {"wing", "ace"}}});
       },
       R"({"FriendBackendId":"P2","Tags":["wing","ace"]})"},
      {"player tags, every namespace",
       [&] { return requestOf<TARQActionsClientGetPlayerTags>("GetPlayerTags", {{"backendID", "P2"}}); },
       R"({"BackendId":"P2","Namespace":""})"},
      {"report",
       [&] {
         return requestOf<TARQActionsClientReportPlayer>("ReportPlayer", {{"reportID", "P9"}, {"comment", "rude"}});
       },
       R"({"ReporteeId":"P9","Comment":"rude"})"},
  };
  // The rows run in turn inside this one test, and the row name tells which body differed.
  for (const auto& c : cases) EXPECT_EQ(c.run(), parseJson(c.body)) << c.name;
}

TEST_F(FriendActions, TheFriendsListAlwaysAsksForTheSameFourProfileParts) {
  // One object serves two purposes: it is the constraints input on the second pass and, on both
  // passes, the old element in the friends array.
  auto other = cm::PlayerProfileViewConstraints::create(std::make_shared<backend::PlayerProfileViewConstraints>());
  // A flag outside the fixed four. If the action used the given holder, ShowStatistics would
  // appear among the sent names.
  other->playerProfileViewConstraints()->ShowStatistics = true;
  // The first pass leaves the constraints unset and the second supplies them; the same four names
  // are expected both times.
  for (bool withHolder : {false, true}) {
    script->clearRequests();
    script->reply("GetFriendsList", R"({"Friends":[]})");
    auto m = machine<TARQActionsClientGetFriendsList>([&](TARQActionsClientGetFriendsList& a, Machine& m) {
      a.includeFacebookFriends = true;
      if (withHolder) m.bind(a.profileConstraints, "c").set(engine::ObjectRef(other));
      // The array starts with one element, since an array that was empty from the start could not
      // show that the empty answer was written.
      m.bind(a.friends, "friends")
          .set(engine::ArrayValue{engine::VarType::Object, {engine::Value(engine::ObjectRef(other))}});
    });
    answer();
    const auto body = script->last().json();
    // The Steam option was not set and is still sent, as false, instead of being left out.
    EXPECT_EQ(body["IncludeSteamFriends"], false);
    EXPECT_EQ(body["IncludeFacebookFriends"], true);
    EXPECT_EQ(flagsSet(body["ProfileConstraints"]), (Lines{"ShowAvatarUrl", "ShowCreated", "ShowLastLogin", "ShowTags"}));
    EXPECT_TRUE(m.items("friends").empty());  // an empty list empties the array
  }
}

TEST_F(FriendActions, OutputsLinesAndTheReportsOwnLine) {
  using korvel::testing::errorLine;
  using korvel::testing::successLine;
  expectLines<TARQActionsClientGetFriendsList>("GetFriendsList", "{}", successLine("Getting Friends List"),
                                               errorLine("Getting Friends List", "InvalidParams"));
  // The code is given in the line and again as the last argument; the calls without that argument
  // expect InvalidParams.
  expectLines<TARQActionsClientAddFriend>("AddFriend", "{}", successLine("Adding Friend"),
                                          errorLine("Adding Friend", "AccountNotFound"), "AccountNotFound");
  expectLines<TARQActionsClientRemoveFriend>("RemoveFriend", "{}", successLine("Removing Friend"),
                                             errorLine("Removing Friend", "InvalidParams"));
  expectLines<TARQActionsClientSetFriendTags>("SetFriendTags", "{}", successLine("Setting Friend Tags"),
                                              errorLine("Setting Friend Tags", "InvalidParams"));
  expectLines<TARQActionsClientGetPlayerTags>("GetPlayerTags", "{}", successLine("Getting Player Tags"),
                                              errorLine("Getting Player Tags", "InvalidParams"));
  // The success line is written out in full because it does not follow the shared pattern: it
  // carries the count from the reply, here 4. It is compared as exact text, spelling included.
  expectLines<TARQActionsClientReportPlayer>(
      "ReportPlayer", R"({"SubmissionsRemaining":4})",
      "TARQLog - Reporting Player was succesful! There are only 4 submissions left to use (Client)!",
      errorLine("Reporting Player", "InvalidParams"));

  // Replies are matched by call name, so the three machines below can run side by side and each
  // receives its own.
  script->reply("ReportPlayer", R"({"SubmissionsRemaining":4})")
      .reply("GetPlayerTags", R"({"BackendId":"P2","Tags":["title.T1.vip","title.T1.beta"]})")
      .reply("AddFriend", R"({"Created":true})");
  auto report = start<TARQActionsClientReportPlayer>({{"submissionsRemaining", {{"var", "left"}}}},
                                                     [](Machine& m) { m.variable("left", engine::VarType::Int); });
  // The tags variable is declared as an array of strings to match the output; the values arrive in
  // the order of the reply.
  auto tags = start<TARQActionsClientGetPlayerTags>(
      {{"theBackendID", {{"var", "who"}}}, {"tags", {{"var", "tags"}}}}, [](Machine& m) {
        m.variable("who", engine::VarType::String);
        m.variable("tags", engine::VarType::Array, engine::VarType::String);
      });
  auto add = start<TARQActionsClientAddFriend>({{"friendBackendID", "P2"}, {"created", {{"var", "made"}}}},
                                               [](Machine& m) { m.variable("made", engine::VarType::Bool); });
  // One answer step serves the three requests together, which is why the outputs are read only
  // after it.
  answer();
  EXPECT_EQ(report.number("left"), 4);
  EXPECT_EQ(tags.text("who"), "P2");
  EXPECT_EQ(tags.texts("tags"), (Lines{"title.T1.vip", "title.T1.beta"}));
  EXPECT_TRUE(add.flag("made"));
}

TEST_F(FriendActions, TheFriendReaderWritesProfilePartsAndTheFriendsOwnTags) {
  struct Case {
    const char* name;
    const char* record;
    // Empty text here means the output has to be cleared, because both variables start out as
    // "stale".
    std::string avatar, lastLogin;
    Lines tags;
  };
  // The full row has tags in two places. Only the friend's own "wing" is expected, and
  // "profile-tag" from the profile must not be mixed in. The last login changes from its ISO form
  // to the device's form, 12/1/2026 10:00:00 AM. The display name is taken from the friend record,
  // so it is still there in the row without a profile.
  const Case cases[] = {
      {"full",
       R"({"FriendBackendId":"P2","TitleDisplayName":"Ace","Tags":["wing"],
           "Profile":{"PlayerId":"P2","AvatarUrl":"http://a/p2.png","LastLogin":"2026-12-01T10:00:00Z",
                      "Tags":[{"TagValue":"profile-tag"}]}})",
       "http://a/p2.png", "12/1/2026 10:00:00 AM", {"wing"}},
      {"no tags, no last login", R"({"FriendBackendId":"P2","TitleDisplayName":"Ace","Profile":{"PlayerId":"P2"}})",
       "", "", {}},
      {"no profile", R"({"FriendBackendId":"P2","TitleDisplayName":"Ace"})", "", "", {}},
  };
  for (const auto& c : cases) {
    // Each row expects exactly one line, so the line of the previous row has to go first.
    world->log.clear();
    auto m = machine<TARQActionsClientGetUserFriendInfoProperties>(
        [&](TARQActionsClientGetUserFriendInfoProperties& a, Machine& m) {
          a.log = true;
          m.bind(a.friendInfo, "friend").set(engine::ObjectRef(friendHolder(c.record)));
          m.bind(a.backendID, "id");
          // If a missing profile made the reader skip this output, the old text would survive and
          // could pass for this friend's picture.
          m.bind(a.avatarUrl, "avatar").set(std::string("stale"));
          m.bind(a.titleInfoDisplayName, "name");
          m.bind(a.titleInfoLastLogin, "last").set(std::string("stale"));
          // The old tag must disappear for a friend without tags, so the array is replaced and not
          // added to.
          m.bind(a.tags, "tags").set(engine::ArrayValue{engine::VarType::String, {engine::Value("stale")}});
        });
    frames(1);
    // A record without a profile is not an error: the reader still finishes and logs its success
    // line.
    EXPECT_EQ(m.state(), "FINISHED") << c.name;
    EXPECT_EQ(m.text("id"), "P2") << c.name;
    EXPECT_EQ(m.text("name"), "Ace") << c.name;
    EXPECT_EQ(m.text("avatar"), c.avatar) << c.name;
    EXPECT_EQ(m.text("last"), c.lastLogin) << c.name;
    EXPECT_EQ(m.texts("tags"), c.tags) << c.name;
    // The expected text speaks of account info although a friend record was read; it is matched as
    // it stands.
    EXPECT_EQ(infoLines(), Lines{"TARQLog - Getting User Account Info Properties was successful (Client)!"}) << c.name;
  }
}

TEST_F(FriendActions, TheConstraintsBuilderSetsSixFixedFlagsAndCopiesTwo) {
  // With false the record has the six fixed flags; with true the two copied ones join them, which
  // makes eight. The fixed six do not depend on the inputs.
  for (bool on : {false, true}) {
    auto m = machine<TARQActionsClientSetPlayerProfileViewConstraints>(
        [&](TARQActionsClientSetPlayerProfileViewConstraints& a, Machine& m) {
          a.ShowAvatarUrl = on;
          a.ShowMemberships = on;
          m.bind(a.infoRequestParameters, "c");
        });
    frames(1);
    EXPECT_EQ(m.state(), "FINISHED");
    // The variable was bound without a value, so the holder found here was made by the action.
    auto* h = dynamic_cast<cm::PlayerProfileViewConstraints*>(m.object("c").get());
    ASSERT_NE(h, nullptr);
    Lines expected = {"ShowCreated", "ShowDisplayName", "ShowLastLogin", "ShowPushNotificationRegistrations",
                      "ShowStatistics", "ShowTags"};
    // The two extra names go to their alphabetical places and not to the end, because the flags
    // are read from sorted keys.
    if (on) expected = {"ShowAvatarUrl", "ShowCreated", "ShowDisplayName", "ShowLastLogin", "ShowMemberships",
                        "ShowPushNotificationRegistrations", "ShowStatistics", "ShowTags"};
    // The record goes through its wire form, so the check covers the flags as a request would
    // carry them.
    EXPECT_EQ(flagsSet(parseJson(backend::encode(*h->playerProfileViewConstraints()))), expected);
  }
  // The builder was not told to log, so both passes must leave the log empty.
  EXPECT_TRUE(world->log.entries().empty());
}

}  // namespace
}  // namespace korvel::actions
