// Player, read-only, publisher, character, title and shared-group data: shapes, versions,
// permissions and who may read or write what.

#include "fixture.hpp"

namespace korvel::emulator::testing {
namespace {

using DataTest = ServiceTest;

// Object keys in the order the answer lists them, unsorted, so a comparison with a vector checks
// both which keys came back and their order. Empty data gives an empty vector.
std::vector<std::string> keysOf(const Json& data) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : data.items()) keys.push_back(k);
  return keys;
}

// Follows one store through reads, writes and removals. The order of calls matters, since each
// expected DataVersion counts the changing writes before it: 0 for an untouched store, then 1,
// then 2.
TEST_P(DataTest, UserDataVersionsOrderAndRemoval) {
  Player p = device("d");
  Json empty = ok(as(p, "GetUserData", {{"Keys", Json::array()}, {"IfChangedFromDataVersion", 0}}));
  EXPECT_EQ(empty["Data"], Json::object());
  EXPECT_EQ(empty["DataVersion"], 0);

  // Two keys in one call raise the version by one, not two: it counts writes, not keys.
  EXPECT_EQ(ok(as(p, "UpdateUserData",
                  {{"Data", {{"zeta", "1"}, {"alpha", "2"}}}, {"Permission", "Private"}}))["DataVersion"],
            1);
  clock->advance(std::chrono::seconds(5));
  // One call rewrites a key, adds one and removes one, and still counts as a single version. It
  // names no Permission, so zeta keeps the Private it was given.
  EXPECT_EQ(ok(as(p, "UpdateUserData",
                  {{"Data", {{"mid", "3"}, {"zeta", "4"}}}, {"KeysToRemove", {"alpha"}}}))["DataVersion"],
            2);

  Json all = ok(as(p, "GetUserData"));
  EXPECT_EQ(keysOf(all["Data"]), (std::vector<std::string>{"zeta", "mid"}));  // first-written order
  EXPECT_EQ(all["Data"]["zeta"]["Value"], "4");
  EXPECT_EQ(all["Data"]["zeta"]["Permission"], "Private");
  // The clock moves by hand and has stood still since the second write, so its present time is
  // exactly that write's time. The five seconds before it show that a rewrite refreshes
  // LastUpdated; without them the first write's time would match too.
  EXPECT_EQ(all["Data"]["zeta"]["LastUpdated"], backend::DateTime::fromUnixMillis(clock->now()).toIso());
  EXPECT_EQ(all["DataVersion"], 2);

  // Requested keys come back in the order asked, unknown ones left out.
  Json some = ok(as(p, "GetUserData", {{"Keys", {"mid", "nope", "zeta"}}}));
  EXPECT_EQ(keysOf(some["Data"]), (std::vector<std::string>{"mid", "zeta"}));

  // Only a newer version than the caller's carries data.
  EXPECT_EQ(ok(as(p, "GetUserData", {{"IfChangedFromDataVersion", 2}}))["Data"], Json::object());
  // The caller's 1 is behind the stored 2, so both live keys are sent. An equal version, as in the
  // line before, gets an empty object instead.
  EXPECT_EQ(keysOf(ok(as(p, "GetUserData", {{"IfChangedFromDataVersion", 1}}))["Data"]).size(), 2u);

  // A request that changes nothing keeps the version.
  EXPECT_EQ(ok(as(p, "UpdateUserData",
                  {{"Data", Json::object()}, {"KeysToRemove", Json::array()}, {"Permission", 0}}))["DataVersion"],
            2);
  // Removing a key that was not there succeeds but counts as no change, so the version stays 2.
  EXPECT_EQ(ok(as(p, "UpdateUserData", {{"KeysToRemove", {"never-there"}}}))["DataVersion"], 2);
}

// Starts from one key at version 1, sends malformed writes, then checks that neither the key list
// nor the version moved.
TEST_P(DataTest, WriteRefusalsChangeNothing) {
  Player p = device("d");
  ok(as(p, "UpdateUserData", {{"Data", {{"a", "1"}}}}));
  struct Case {
    Json body;
    const char* mentions;
  } cases[] = {
      {{{"Data", {{"", "x"}}}}, "Data"},
      {{{"Data", {{"a", 5}}}}, "Data/a"},
      {{{"Data", {{"b", "2"}}}, {"Permission", "Secret"}}, "Permission"},
      {{{"KeysToRemove", "a"}}, "KeysToRemove"},
  };
  // The refused bodies are an empty key, a number as a value, an unknown permission beside good
  // data, and a string where a list belongs. The third matters most: applying its data before
  // checking the permission would leave b in the store.
  for (const auto& c : cases) {
    SCOPED_TRACE(dumpJson(c.body));
    Answer a = as(p, "UpdateUserData", c.body);
    EXPECT_EQ(a.error(), "InvalidParams");
    // Looks for just a fragment, so the wording may change as long as the message still names the
    // offending field. For a bad value that is a path down to the key, Data/a.
    EXPECT_NE(a.message().find(c.mentions), std::string::npos) << a.message();
  }
  Json after = ok(as(p, "GetUserData"));
  EXPECT_EQ(keysOf(after["Data"]), std::vector<std::string>{"a"});
  EXPECT_EQ(after["DataVersion"], 1);
  // A negative known version is an error and is not treated as "nothing known yet", which is what
  // 0 stands for.
  EXPECT_EQ(as(p, "GetUserData", {{"IfChangedFromDataVersion", -1}}).error(), "InvalidParams");
}

// A permission belongs to a key, not to the store: a write without one leaves existing keys as
// they were and gives new keys Private.
TEST_P(DataTest, PermissionIsKeptUnlessAWriteNamesOne) {
  Player p = device("d");
  ok(as(p, "UpdateUserData", {{"Data", {{"shown", "1"}}}, {"Permission", "Public"}}));
  // Carries no Permission on purpose: shown was stored as Public and must stay so, while fresh has
  // no earlier setting to keep.
  ok(as(p, "UpdateUserData", {{"Data", {{"shown", "2"}, {"fresh", "3"}}}}));
  Json d = ok(as(p, "GetUserData"))["Data"];
  EXPECT_EQ(d["shown"]["Permission"], "Public");
  EXPECT_EQ(d["fresh"]["Permission"], "Private");
  // The value is the same "2" as before, so this call changes nothing but the permission. It is
  // sent as the number 0 and read back as the name Private; requests may use either form.
  ok(as(p, "UpdateUserData", {{"Data", {{"shown", "2"}}}, {"Permission", 0}}));
  EXPECT_EQ(ok(as(p, "GetUserData"))["Data"]["shown"]["Permission"], "Private");
}

// Compares what an owner and a stranger get from the same stores, then tries to write across
// accounts.
TEST_P(DataTest, AnotherPlayerSeesOnlyPublicKeysAndWritesNothing) {
  Player owner = device("owner"), other = device("other");
  // Permission covers a whole call, so a public and a private key need two writes.
  ok(as(owner, "UpdateUserData", {{"Data", {{"nick", "Ace"}}}, {"Permission", "Public"}}));
  ok(as(owner, "UpdateUserData", {{"Data", {{"secret", "42"}}}, {"Permission", "Private"}}));
  // Read-only data is put in through the service object, because clients have no operation that
  // writes it.
  service->writeReadOnlyData(owner.id, {{"rank", "gold"}}, backend::UserDataPermission::Public);
  service->writeReadOnlyData(owner.id, {{"flags", "x"}}, backend::UserDataPermission::Private);

  struct Case {
    const char* op;
    std::vector<std::string> own, seenByOther;
  } cases[] = {
      {"GetUserData", {"nick", "secret"}, {"nick"}},
      {"GetUserReadOnlyData", {"rank", "flags"}, {"rank"}},
      {"GetUserPublisherData", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    EXPECT_EQ(keysOf(ok(as(owner, c.op))["Data"]), c.own);
    EXPECT_EQ(keysOf(ok(as(other, c.op, {{"BackendId", owner.id}}))["Data"]), c.seenByOther);
    // Naming private keys must not reveal them. The one list mixes keys of two stores: of these
    // four names GetUserData yields nick alone, GetUserReadOnlyData rank alone, and the empty
    // publisher store none, which matches the row's count.
    EXPECT_EQ(
        keysOf(ok(as(other, c.op, {{"BackendId", owner.id}, {"Keys", {"secret", "flags", "nick", "rank"}}}))["Data"])
            .size(),
        c.seenByOther.size());
  }
  // An id that no account has is an error, not an empty answer, so a caller can tell it from a
  // player without public data.
  EXPECT_EQ(as(other, "GetUserData", {{"BackendId", "0000000000000000"}}).error(), "AccountNotFound");

  // Writes always land in the caller's own store; there is no way to name another player.
  ok(as(other, "UpdateUserData", {{"Data", {{"nick", "Hijack"}}}, {"BackendId", owner.id}}));
  // The write above succeeded although it named the owner's id, so an error check would prove
  // nothing; the owner's unchanged value does.
  EXPECT_EQ(ok(as(owner, "GetUserData"))["Data"]["nick"]["Value"], "Ace");
  // Read-only data has no client write at all.
  EXPECT_EQ(as(owner, "UpdateUserReadOnlyData", {{"Data", {{"rank", "x"}}}}).error(), "OperationNotFound");
}

// Character data is found by player and character together. A reader who is not the owner must
// name the owner, and then gets public keys alone.
TEST_P(DataTest, CharacterDataBelongsToItsPlayer) {
  Player owner = device("owner"), other = device("other");
  const std::string ch = service->createCharacter(owner.id, "Scout", "pilot");
  Json w = ok(as(owner, "UpdateCharacterData",
                 {{"CharacterId", ch}, {"Data", {{"hp", "10"}, {"tag", "blue"}}}, {"Permission", "Private"}}));
  EXPECT_EQ(w["DataVersion"], 1);
  // Makes tag public and leaves hp private, so the two keys of one character differ for the other
  // player's read below.
  ok(as(owner, "UpdateCharacterData", {{"CharacterId", ch}, {"Data", {{"tag", "red"}}}, {"Permission", "Public"}}));

  Json mine = ok(as(owner, "GetCharacterData", {{"CharacterId", ch}}));
  EXPECT_EQ(mine["CharacterId"], ch);
  EXPECT_EQ(keysOf(mine["Data"]), (std::vector<std::string>{"hp", "tag"}));
  EXPECT_EQ(mine["DataVersion"], 2);

  Json theirs = ok(as(other, "GetCharacterData", {{"CharacterId", ch}, {"BackendId", owner.id}}));
  EXPECT_EQ(keysOf(theirs["Data"]), std::vector<std::string>{"tag"});
  // The read-only store of a character is separate: the two writes above do not show up in it.
  EXPECT_EQ(ok(as(owner, "GetCharacterReadOnlyData", {{"CharacterId", ch}}))["Data"], Json::object());

  struct Case {
    const char* op;
    Json body;
    const char* error;
  } cases[] = {
      {"UpdateCharacterData", {{"CharacterId", ch}, {"Data", {{"hp", "0"}}}}, "CharacterNotFound"},  // not theirs
      {"GetCharacterData", {{"CharacterId", ch}}, "CharacterNotFound"},  // not the caller's character
      {"GetCharacterData", {{"CharacterId", "FFFF"}, {"BackendId", owner.id}}, "CharacterNotFound"},
      {"GetCharacterData", Json::object(), "InvalidParams"},
  };
  // All rows run as the other player. Without a BackendId the character is looked up among the
  // caller's own, so a real id of someone else's character gives the same CharacterNotFound as an
  // invented one. Leaving out the id altogether is a malformed request instead.
  for (const auto& c : cases) {
    SCOPED_TRACE(dumpJson(c.body));
    EXPECT_EQ(as(other, c.op, c.body).error(), c.error);
  }
  // Still "10": the refused write in the table tried to set it to "0".
  EXPECT_EQ(ok(as(owner, "GetCharacterData", {{"CharacterId", ch}, {"Keys", {"hp"}}}))["Data"]["hp"]["Value"], "10");
}

// Expected values come from the example title file, so a change to its title data, publisher data
// or news must be matched here.
TEST_P(DataTest, TitlePublisherDataAndNewsComeFromTheTitleFile) {
  Player p = device("d");
  Json all = ok(as(p, "GetTitleData"))["Data"];
  EXPECT_EQ(keysOf(all), (std::vector<std::string>{"motd", "maxPlayersPerRoom", "startingVehicle"}));
  // The requested names are answered in the order asked and the unknown one is dropped. The motd
  // text is taken from the earlier answer, so rewording it in the title file does not break this
  // test.
  EXPECT_EQ(ok(as(p, "GetTitleData", {{"Keys", {"startingVehicle", "none", "motd"}}}))["Data"],
            (Json{{"startingVehicle", "buggy"}, {"motd", all["motd"]}}));
  EXPECT_EQ(ok(as(p, "GetPublisherData", {{"Keys", {"studio"}}}))["Data"], (Json{{"studio", "North Yard"}}));

  Json news = ok(as(p, "GetTitleNews", {{"Count", 10}}))["News"];
  // Fatal on purpose: the lines below index into the list. A Count of 10 asks for more than the
  // file holds and simply gets both entries.
  ASSERT_EQ(news.size(), 2u);
  EXPECT_EQ(news[0]["NewsId"], "season-3");  // newest first
  EXPECT_EQ(news[0]["Timestamp"], "2026-12-01T10:00:00Z");
  EXPECT_EQ(news[1]["Title"], "Patch 2.4");
  EXPECT_EQ(ok(as(p, "GetTitleNews", {{"Count", 1}}))["News"].size(), 1u);
  EXPECT_EQ(ok(as(p, "GetTitleNews"))["News"].size(), 2u);
  EXPECT_EQ(as(p, "GetTitleNews", {{"Count", -1}}).error(), "InvalidParams");
}

// Takes one group through its whole life: creation, refused outsiders, a second member, and
// removal when the last member goes. Later steps depend on the membership left by earlier ones.
TEST_P(DataTest, SharedGroupMembersWriteOthersReadPublicKeys) {
  Player a = device("a"), b = device("b"), outsider = device("c");
  EXPECT_EQ(ok(as(a, "CreateSharedGroup", {{"SharedGroupId", "crew"}}))["SharedGroupId"], "crew");
  EXPECT_EQ(as(b, "CreateSharedGroup", {{"SharedGroupId", "crew"}}).error(), "SharedGroupIdInUse");
  // Without an id the service makes one up, and the caller learns it from the answer.
  EXPECT_FALSE(ok(as(b, "CreateSharedGroup"))["SharedGroupId"].get<std::string>().empty());

  // Permission 0 is Private and 1 is Public, which is why the outsider below sees motto and not
  // plan.
  ok(as(a, "UpdateSharedGroupData", {{"SharedGroupId", "crew"}, {"Data", {{"plan", "rush"}}}, {"Permission", 0}}));
  ok(as(a, "UpdateSharedGroupData", {{"SharedGroupId", "crew"}, {"Data", {{"motto", "go"}}}, {"Permission", 1}}));
  EXPECT_EQ(as(b, "UpdateSharedGroupData", {{"SharedGroupId", "crew"}, {"Data", {{"plan", "hide"}}}}).error(),
            "NotMemberOfGroup");
  // Someone outside the group cannot let themselves in; adding members takes a member.
  EXPECT_EQ(as(b, "AddSharedGroupMembers", {{"SharedGroupId", "crew"}, {"BackendIds", {b.id}}}).error(),
            "NotMemberOfGroup");

  Json seen = ok(as(outsider, "GetSharedGroupData", {{"SharedGroupId", "crew"}, {"GetMembers", true}}));
  EXPECT_EQ(keysOf(seen["Data"]), std::vector<std::string>{"motto"});
  // The creator became a member without being added. The member list is given even to an outsider
  // who asks for it.
  EXPECT_EQ(seen["Members"], Json::array({a.id}));

  // The same id twice in one request must yield one membership; the list checked below holds b
  // once.
  ok(as(a, "AddSharedGroupMembers", {{"SharedGroupId", "crew"}, {"BackendIds", {b.id, b.id}}}));
  ok(as(b, "UpdateSharedGroupData", {{"SharedGroupId", "crew"}, {"Data", {{"plan", "hide"}}}}));
  Json inside =
      ok(as(a, "GetSharedGroupData", {{"SharedGroupId", "crew"}, {"Keys", Json::array()}, {"GetMembers", true}}));
  EXPECT_EQ(inside["Data"]["plan"]["Value"], "hide");
  EXPECT_EQ(inside["Data"]["plan"]["LastUpdatedBy"], b.id);
  EXPECT_EQ(inside["Data"]["plan"]["Permission"], "Private");  // kept from the first write
  EXPECT_EQ(inside["Members"], Json::array({a.id, b.id}));
  // Members is left out entirely unless GetMembers asks for it, rather than sent as an empty list.
  EXPECT_FALSE(ok(as(a, "GetSharedGroupData", {{"SharedGroupId", "crew"}})).contains("Members"));

  EXPECT_EQ(as(a, "AddSharedGroupMembers", {{"SharedGroupId", "crew"}, {"BackendIds", {"0000000000000000"}}}).error(),
            "AccountNotFound");
  EXPECT_EQ(as(a, "GetSharedGroupData", {{"SharedGroupId", "nope"}}).error(), "InvalidSharedGroupId");

  // The last member leaving takes the group and its data with it.
  ok(as(a, "RemoveSharedGroupMembers", {{"SharedGroupId", "crew"}, {"BackendIds", {a.id}}}));
  // The group still exists because b is in it, so a is told it is not a member. Once b leaves too,
  // the same id answers InvalidSharedGroupId.
  EXPECT_EQ(as(a, "UpdateSharedGroupData", {{"SharedGroupId", "crew"}, {"Data", {{"x", "y"}}}}).error(),
            "NotMemberOfGroup");
  ok(as(b, "RemoveSharedGroupMembers", {{"SharedGroupId", "crew"}, {"BackendIds", {b.id}}}));
  EXPECT_EQ(as(a, "GetSharedGroupData", {{"SharedGroupId", "crew"}}).error(), "InvalidSharedGroupId");
  // The id is free again after the group is gone. As creator, a would see private keys too, so the
  // empty object shows that nothing of the old data survived.
  ok(as(a, "CreateSharedGroup", {{"SharedGroupId", "crew"}}));
  EXPECT_EQ(ok(as(a, "GetSharedGroupData", {{"SharedGroupId", "crew"}}))["Data"], Json::object());
}

// A free account that writes without end must not fill the disk, nor make the server build
// answers of any size: every store of an owner is bounded in keys and bytes (settings of the
// title file), a write past either is refused whole by name, and so is a player's making
// shared groups (each a store of its own) without end.
TEST_P(DataTest, EveryStoreIsBoundedAndAWritePastTheBoundIsRefusedWhole) {
  TempDir dir;
  Options o = testOptions(clock);
  o.titleFile = dir.file("t.json", R"({"titles": [{"titleId": "KRV1",
      "dataLimits": {"keysPerStore": 5, "bytesPerStore": 4096, "groupsPerPlayer": 2}}]})");
  // Replaces the fixture's service with one that reads the small limits. The player must log in
  // after this, so that the account exists in the new service.
  service = std::make_unique<Service>(o);
  Player p = device("hog");
  const std::string big(1000, 'x');

  // One row per kind of store: the operation that writes it, the one that reads it, and the fields
  // that say which store is meant. The latter are merged into each request.
  struct Store {
    const char* update;
    const char* read;
    Json extra;
  };
  const std::string character = service->createCharacter(p.id, "hero", "pilot");
  ok(as(p, "CreateSharedGroup", {{"SharedGroupId", "g1"}}));
  const Store stores[] = {
      {"UpdateUserData", "GetUserData", Json::object()},
      {"UpdateUserPublisherData", "GetUserPublisherData", Json::object()},
      {"UpdateCharacterData", "GetCharacterData", {{"CharacterId", character}}},
      {"UpdateSharedGroupData", "GetSharedGroupData", {{"SharedGroupId", "g1"}}},
  };
  for (const Store& st : stores) {
    SCOPED_TRACE(st.update);
    // Bytes: four values of 1,000 bytes fit; a fifth does not, and nothing of it is kept.
    Json four = Json::object();
    for (int i = 0; i < 4; ++i) four["k" + std::to_string(i)] = big;
    ok(as(p, st.update, with(st.extra, {{"Data", four}})));
    // The one-byte small would have fitted alone, as a fifth key with about 4,001 bytes of values.
    // It is missing afterwards because the call is refused as a whole, not cut down to the part
    // that fits.
    Answer over = as(p, st.update, with(st.extra, {{"Data", {{"k4", big}, {"small", "s"}}}}));
    EXPECT_EQ(over.error(), "DataLimitExceeded");
    EXPECT_EQ(over.http, 400);
    Json kept = ok(as(p, st.read, st.extra))["Data"];
    EXPECT_EQ(kept.size(), 4u);
    EXPECT_FALSE(kept.contains("small"));
    // Replacing a value in place stays within the bound; removing makes room.
    ok(as(p, st.update, with(st.extra, {{"Data", {{"k0", big}}}})));
    // Keys: five fit, a sixth does not.
    ok(as(p, st.update, with(st.extra, {{"Data", {{"a", "1"}}}, {"KeysToRemove", {"k1", "k2", "k3"}}})));
    // After the removal k0 and a remain, so b, c and d make five. The next write is a sixth key
    // with barely more than 1,000 bytes stored, so there the key bound alone refuses it.
    ok(as(p, st.update, with(st.extra, {{"Data", {{"b", "2"}, {"c", "3"}, {"d", "4"}}}})));
    EXPECT_EQ(as(p, st.update, with(st.extra, {{"Data", {{"e", "5"}}}})).error(), "DataLimitExceeded");
    EXPECT_EQ(ok(as(p, st.read, st.extra))["Data"].size(), 5u);
  }
  // g1 from the setup and g2 fill the allowance of two. The refused g3 must not exist afterwards
  // either, which the read by its id confirms.
  ok(as(p, "CreateSharedGroup", {{"SharedGroupId", "g2"}}));
  EXPECT_EQ(as(p, "CreateSharedGroup", {{"SharedGroupId", "g3"}}).error(), "DataLimitExceeded");
  EXPECT_EQ(as(p, "GetSharedGroupData", {{"SharedGroupId", "g3"}}).error(), "InvalidSharedGroupId");
}

// A TEST_P suite runs nothing until it is instantiated with parameters, so every test above
// depends on this line.
KORVEL_ON_EVERY_STORE(DataTest);

}  // namespace
}  // namespace korvel::emulator::testing
