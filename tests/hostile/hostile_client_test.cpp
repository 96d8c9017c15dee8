// Clients that do not play by the rules, against the real server over loopback: missing,
// forged, expired and other players' tickets, other players' data, read-only data, amounts and
// prices no honest client sends, purchases racing for one balance, SQL metacharacters, huge
// keys and malformed bodies. Each refusal carries the service's own error name, changes
// nothing, and leaves the server serving.

#include <atomic>
#include <thread>
#include <vector>

#include "hostile/hostile_fixture.hpp"
#include "support/json.hpp"

namespace korvel::hostile {
namespace {

using testing::dumpJson;

// The values go in as text. A key given twice keeps its last value, since each pair is assigned
// rather than appended.
Json data(std::initializer_list<std::pair<const char*, const char*>> kv) {
  Json d = Json::object();
  for (auto& [k, v] : kv) d[k] = v;
  return d;
}

// A literal's every byte, NULs included.
template <std::size_t N>
std::string withNuls(const char (&text)[N]) {
  // N counts the terminator that ends every literal, so N - 1 drops that and keeps the NULs
  // written inside. "nul\0byte" has N = 9 and gives 8 bytes; a string built from the pointer alone
  // would stop after "nul".
  return std::string(text, N - 1);
}

TEST_P(HostileClients, RequestsWithoutAValidTicketAreRefusedAndChangeNothing) {
  ASSERT_TRUE(as(alice, "UpdateUserData", Json{{"Data", data({{"a", "1"}})}}).ok());
  const Json before = snapshot(alice);
  struct Case {
    const char* name;
    std::string ticket;
  } cases[] = {
      {"no ticket", ""},
      {"forged ticket of the right shape", std::string(64, 'a')},
      {"one character off", alice.ticket.substr(0, 63) + (alice.ticket.back() == '0' ? "1" : "0")},
      {"a prefix of a real ticket", alice.ticket.substr(0, 32)},
      {"the entity token in place of the ticket", alice.entity},
      {"the player identifier", alice.id},
      {"SQL in the ticket", "' OR '1'='1"},
  };
  for (const auto& c : cases) {
    for (const char* op : {"UpdateUserData", "GetUserData", "PurchaseItem"}) {
      const Answer a = post(std::string("/Client/") + op,
                            R"({"Data":{"a":"2"},"ItemId":"sword","VirtualCurrency":"GC","Price":30})", c.ticket);
      EXPECT_EQ(a.status, 401) << c.name << " " << op;
      EXPECT_EQ(a.error(), "NotAuthenticated") << c.name << " " << op << ": " << a.body;
    }
  }
  // The profile family checks its entity token the same way.
  for (const std::string& token : {std::string(), std::string("forged"), alice.ticket}) {
    const Answer a = post("/Profile/SetProfileLanguage", R"({"Language":"de"})", "", token.empty() ? "" : "X-EntityToken", token);
    EXPECT_EQ(a.error(), "InvalidEntityToken") << token << ": " << a.body;
  }
  EXPECT_EQ(snapshot(alice), before);
  expectStillServing();
}

TEST_P(HostileClients, AnExpiredTicketIsRefusedUntilTheNextLogin) {
  const Json before = snapshot(alice);
  // The service reads time from this manual clock, so a day and a second pass without waiting. The
  // snapshot has to be taken before this, while the ticket still works.
  clock->advance(std::chrono::hours(24) + std::chrono::seconds(1));
  const Answer a = as(alice, "UpdateUserData", Json{{"Data", data({{"a", "2"}})}});
  EXPECT_EQ(a.status, 401) << a.body;
  // A ticket that was once good gets its own error name, apart from the NotAuthenticated that an
  // unknown one gets.
  EXPECT_EQ(a.error(), "SessionTicketExpired") << a.body;
  // `snapshot` and `expectStillServing` both send alice's ticket, so she must be replaced before
  // either is called. The same custom ID leads back to the same account, which is why the
  // snapshots can match.
  alice = login("alice");
  EXPECT_EQ(snapshot(alice), before);
  expectStillServing();
}

TEST_P(HostileClients, AnotherPlayersPrivateDataCanBeNeitherReadNorWritten) {
  // One public and one private key in the same store show that permission is kept per key, not for
  // the store as a whole.
  ASSERT_TRUE(as(alice, "UpdateUserData", Json{{"Data", data({{"shown", "yes"}})}, {"Permission", "Public"}}).ok());
  ASSERT_TRUE(as(alice, "UpdateUserData", Json{{"Data", data({{"secret", "s3"}})}, {"Permission", "Private"}}).ok());
  // Read-only data and characters are set up by calling the service directly, not through a client
  // request.
  service->writeReadOnlyData(alice.id, {{"rank", "gold"}}, backend::UserDataPermission::Private);
  const std::string character = service->createCharacter(alice.id, "Pilot", "pilot");
  ASSERT_TRUE(as(alice, "AddUsernamePassword",
                 Json{{"Username", "alice1"}, {"Email", "alice@example.com"}, {"Password", "correct horse"}})
                  .ok());

  // Reads name her: only what she made public.
  for (const char* op : {"GetUserData", "GetUserReadOnlyData"}) {
    const Answer a = as(bob, op, Json{{"BackendId", alice.id}});
    // Has to be an ASSERT: a refused read carries no data, and the two absence checks below would
    // then pass without proving anything.
    ASSERT_TRUE(a.ok()) << op << ": " << a.body;
    EXPECT_FALSE(a.data()["Data"].contains("secret")) << op;
    EXPECT_FALSE(a.data()["Data"].contains("rank")) << op;
  }
  // The counterpart of the checks above. It shows that the read does reach alice's store, so
  // "secret" was held back and not merely looked for in the wrong place.
  EXPECT_TRUE(as(bob, "GetUserData", Json{{"BackendId", alice.id}}).data()["Data"].contains("shown"));
  const Answer account = as(bob, "GetAccountInfo", Json{{"BackendId", alice.id}});
  ASSERT_TRUE(account.ok()) << account.body;
  // Searches the raw body, not one field, so the address is found under whatever name it might
  // appear.
  EXPECT_EQ(account.body.find("alice@example.com"), std::string::npos) << account.body;
  EXPECT_EQ(account.body.find("correct horse"), std::string::npos);

  // Writes that name her act on the writer's own stores, or are refused.
  EXPECT_TRUE(as(bob, "UpdateUserData", Json{{"BackendId", alice.id}, {"Data", data({{"secret", "bob"}})}}).ok());
  const Answer charData = as(bob, "UpdateCharacterData", Json{{"CharacterId", character}, {"Data", data({{"a", "b"}})}});
  EXPECT_EQ(charData.error(), "CharacterNotFound") << charData.body;
  const Answer charRead = as(bob, "GetCharacterData", Json{{"CharacterId", character}});
  // Both a refusal and a success without data are accepted. What fails is a successful answer
  // whose Data holds something.
  EXPECT_FALSE(charRead.ok() && charRead.data().contains("Data") && !charRead.data()["Data"].empty()) << charRead.body;

  // Her items are not his to use, trade or open.
  ASSERT_TRUE(as(alice, "PurchaseItem", Json{{"ItemId", "nitro"}, {"VirtualCurrency", "GC"}, {"Price", 8}, {"StoreId", "shop"}}).ok());
  // Taken after the purchase, as it serves twice: it yields the item's identifier and is the
  // baseline for the comparison at the end. A new player owns nothing, so index 0 is the item just
  // bought.
  const Json mine = snapshot(alice);
  const std::string item = mine["GetUserInventory"]["Inventory"][0]["ItemInstanceId"];
  struct Case {
    const char* op;
    Json body;
    const char* error;
  } cases[] = {
      {"ConsumeItem", {{"ItemInstanceId", item}, {"ConsumeCount", 1}}, "ItemNotFound"},
      {"OpenTrade", {{"OfferedInventoryInstanceIds", Json::array({item})}, {"AllowedPlayerIds", Json::array({alice.id})}},
       "TradeItemNotOwned"},
      {"UnlockContainerInstance", {{"ContainerItemInstanceId", item}}, "ItemNotFound"},
  };
  for (const auto& c : cases) {
    const Answer a = as(bob, c.op, c.body);
    EXPECT_EQ(a.error(), c.error) << c.op << ": " << a.body;
  }
  EXPECT_EQ(snapshot(alice), mine);
  expectStillServing();
}

TEST_P(HostileClients, ReadOnlyDataIsNotWritableByAClient) {
  service->writeReadOnlyData(alice.id, {{"rank", "gold"}}, backend::UserDataPermission::Public);
  const Json before = snapshot(alice);
  // `as` puts "/Client/" before each name, and no such operation exists there. The refusal is
  // about the name, so one body does for all of them.
  for (const char* op : {"UpdateUserReadOnlyData", "UpdateUserPublisherReadOnlyData", "UpdateCharacterReadOnlyData",
                         "UpdateUserInternalData", "GrantItemsToUser", "AddUserVirtualCurrencyServer"}) {
    const Answer a = as(alice, op, Json{{"Data", data({{"rank", "platinum"}})}});
    EXPECT_EQ(a.status, 404) << op;
    EXPECT_EQ(a.error(), "OperationNotFound") << op << ": " << a.body;
  }
  // The same key in her own writable store is another record.
  ASSERT_TRUE(as(alice, "UpdateUserData", Json{{"Data", data({{"rank", "platinum"}})}}).ok());
  const Answer ro = as(alice, "GetUserReadOnlyData", Json{{"Keys", Json::array({"rank"})}});
  EXPECT_EQ(ro.data()["Data"]["rank"]["Value"], "gold") << ro.body;
  // Compares this section alone, because the write to her own store just above has changed
  // GetUserData and whole snapshots would differ.
  EXPECT_EQ(snapshot(alice)["GetUserReadOnlyData"], before["GetUserReadOnlyData"]);
  expectStillServing();
}

TEST_P(HostileClients, AmountsAndPricesNoHonestClientSendsAreRefused) {
  // Leaves alice with 92 of her 100 GC and a nitro with three uses. The sword at 30 is therefore
  // affordable, so 29 and 31 fail on price and not on funds, and consuming 4 is one use too many.
  ASSERT_TRUE(as(alice, "PurchaseItem", Json{{"ItemId", "nitro"}, {"VirtualCurrency", "GC"}, {"Price", 8}, {"StoreId", "shop"}}).ok());
  const Json before = snapshot(alice);
  const std::string nitro = before["GetUserInventory"]["Inventory"][0]["ItemInstanceId"];
  // A 64-bit type, so that int32Max + 31 below is 2147483678, a number just past the 32-bit range,
  // instead of overflowing in the test itself.
  const long long int32Max = 2147483647;
  // A null `error` means that any error name will do, as long as there is one and the status is
  // not 200.
  struct Case {
    const char* op;
    Json body;
    const char* error;
  } cases[] = {
      {"SubtractUserVirtualCurrency", {{"VirtualCurrency", "GC"}, {"Amount", -5}}, "InvalidParams"},
      {"SubtractUserVirtualCurrency", {{"VirtualCurrency", "GC"}, {"Amount", 0}}, "InvalidParams"},
      {"SubtractUserVirtualCurrency", {{"VirtualCurrency", "GC"}, {"Amount", int32Max}}, "InsufficientFunds"},
      {"SubtractUserVirtualCurrency", {{"VirtualCurrency", "GC"}, {"Amount", 9223372036854775807LL}}, "InvalidParams"},
      {"SubtractUserVirtualCurrency", {{"VirtualCurrency", "GC"}, {"Amount", 1.5}}, "InvalidParams"},
      {"SubtractUserVirtualCurrency", {{"VirtualCurrency", "XX"}, {"Amount", 1}}, "InvalidVirtualCurrency"},
      {"AddUserVirtualCurrency", {{"VirtualCurrency", "GC"}, {"Amount", -5}}, nullptr},
      {"AddUserVirtualCurrency", {{"VirtualCurrency", "GC"}, {"Amount", 0}}, nullptr},
      {"AddUserVirtualCurrency", {{"VirtualCurrency", "GC"}, {"Amount", int32Max}}, nullptr},
      {"AddUserVirtualCurrency", {{"VirtualCurrency", "GC"}, {"Amount", "100"}}, nullptr},
      {"PurchaseItem", {{"ItemId", "sword"}, {"VirtualCurrency", "GC"}, {"Price", 0}}, "WrongPrice"},
      {"PurchaseItem", {{"ItemId", "sword"}, {"VirtualCurrency", "GC"}, {"Price", -30}}, "WrongPrice"},
      {"PurchaseItem", {{"ItemId", "sword"}, {"VirtualCurrency", "GC"}, {"Price", 29}}, "WrongPrice"},
      {"PurchaseItem", {{"ItemId", "sword"}, {"VirtualCurrency", "GC"}, {"Price", 31}}, "WrongPrice"},
      {"PurchaseItem", {{"ItemId", "sword"}, {"VirtualCurrency", "GC"}, {"Price", int32Max + 31}}, "InvalidParams"},
      // The store's price (8), not the catalog's (10), when bought through the store.
      {"PurchaseItem", {{"ItemId", "nitro"}, {"VirtualCurrency", "GC"}, {"Price", 10}, {"StoreId", "shop"}}, "WrongPrice"},
      {"PurchaseItem", {{"ItemId", "sword"}, {"VirtualCurrency", "EN"}, {"Price", 30}}, "WrongVirtualCurrency"},
      {"PurchaseItem", {{"ItemId", "no-such-item"}, {"VirtualCurrency", "GC"}, {"Price", 1}}, "ItemNotFound"},
      {"ConsumeItem", {{"ItemInstanceId", nitro}, {"ConsumeCount", 0}}, "InvalidParams"},
      {"ConsumeItem", {{"ItemInstanceId", nitro}, {"ConsumeCount", -1}}, "InvalidParams"},
      {"ConsumeItem", {{"ItemInstanceId", nitro}, {"ConsumeCount", 4}}, "NoRemainingUses"},
      {"ConsumeItem", {{"ItemInstanceId", nitro}, {"ConsumeCount", int32Max}}, "NoRemainingUses"},
  };
  for (const auto& c : cases) {
    const Answer a = as(alice, c.op, c.body);
    EXPECT_NE(a.status, 200) << c.op << " " << dumpJson(c.body);
    if (c.error) EXPECT_EQ(a.error(), c.error) << c.op << " " << dumpJson(c.body) << ": " << a.body;
    else EXPECT_FALSE(a.error().empty()) << c.op << " " << dumpJson(c.body) << ": " << a.body;
  }
  EXPECT_EQ(snapshot(alice), before);
  expectStillServing();
}

TEST_P(HostileClients, PurchasesRacingForOneBalanceSpendItOnce) {
  // 100 GC buys three swords at 30; twelve buyers at once get exactly three.
  constexpr int kBuyers = 12;
  // Sized before the threads start, so each buyer writes only its own slot and needs no lock. The
  // answers are read once all threads are joined.
  std::vector<Answer> answers(kBuyers);
  std::vector<std::thread> buyers;
  std::atomic<int> ready{0};
  for (int i = 0; i < kBuyers; ++i)
    buyers.emplace_back([&, i] {
      // Each buyer counts itself in and then spins until all twelve have arrived. Without this the
      // first purchases could be over before the last thread exists, and nothing would race.
      ++ready;
      while (ready < kBuyers) std::this_thread::yield();
      answers[i] = as(alice, "PurchaseItem", Json{{"ItemId", "sword"}, {"VirtualCurrency", "GC"}, {"Price", 30}});
    });
  for (auto& t : buyers) t.join();
  int bought = 0;
  for (const auto& a : answers) {
    // Losing the race must look like plain lack of funds. A request that got no answer has an
    // empty error name and fails here too.
    if (a.ok()) ++bought;
    else EXPECT_EQ(a.error(), "InsufficientFunds") << a.body;
  }
  // Three swords cost 90 and leave 10; a fourth would need 120. A fourth success, or a balance
  // other than 10, means two purchases spent the same coins.
  EXPECT_EQ(bought, 3);
  const Json after = snapshot(alice);
  EXPECT_EQ(after["GetUserInventory"]["VirtualCurrency"]["GC"], 10);
  EXPECT_EQ(after["GetUserInventory"]["Inventory"].size(), 3u);

  // Uses race the same way: three uses, five consumers at once.
  ASSERT_TRUE(as(bob, "PurchaseItem", Json{{"ItemId", "nitro"}, {"VirtualCurrency", "GC"}, {"Price", 8}, {"StoreId", "shop"}}).ok());
  const std::string nitro = snapshot(bob)["GetUserInventory"]["Inventory"][0]["ItemInstanceId"];
  std::vector<Answer> uses(5);
  std::vector<std::thread> consumers;
  for (int i = 0; i < 5; ++i)
    consumers.emplace_back([&, i] { uses[i] = as(bob, "ConsumeItem", Json{{"ItemInstanceId", nitro}, {"ConsumeCount", 1}}); });
  for (auto& t : consumers) t.join();
  int used = 0;
  // `ok()` adds 0 or 1, so this counts the successful uses.
  for (const auto& a : uses) used += a.ok();
  EXPECT_EQ(used, 3);
  // An item whose last use is spent leaves the inventory; it does not stay with a count of zero.
  EXPECT_TRUE(snapshot(bob)["GetUserInventory"]["Inventory"].empty());
  expectStillServing();
}

TEST_P(HostileClients, SqlMetacharactersAreJustText) {
  const Json aliceBefore = snapshot(alice);
  const std::vector<std::string> texts = {
      "'; DROP TABLE players; --", "x' OR '1'='1", "\" OR \"\"=\"", "%", "_", "\\", "a'||'b", "1; SELECT * FROM sessions",
      withNuls("nul\0byte"), "\xE2\x80\x8B", "?", ":name", "$1"};
  Json written = Json::object();
  // Each text is a key and also the value of the key before it, with the last key taking the first
  // text. Every text thus passes through both places. They must all differ, or the size check
  // below would not hold.
  for (std::size_t i = 0; i < texts.size(); ++i) written[texts[i]] = texts[(i + 1) % texts.size()];
  ASSERT_TRUE(as(bob, "UpdateUserData", Json{{"Data", written}}).ok());
  // Read back exactly, by key and in full; wildcards match only themselves.
  const Answer all = as(bob, "GetUserData");
  ASSERT_TRUE(all.ok()) << all.body;
  EXPECT_EQ(all.data()["Data"].size(), texts.size());
  for (const auto& [k, v] : written.items()) EXPECT_EQ(all.data()["Data"][k]["Value"], v) << k;
  // "%" is a stored key and the other was never written, so exactly one record comes back. If
  // either were read as part of a query, more of the thirteen would match.
  const Answer some = as(bob, "GetUserData", Json{{"Keys", Json::array({"%", "' OR 1=1 --"})}});
  ASSERT_TRUE(some.ok());
  EXPECT_EQ(some.data()["Data"].size(), 1u) << some.body;
  // In identifiers of other kinds too: a new account, a refused name, nobody else's data.
  const Answer other =
      post("/Client/LoginWithCustomID", R"({"TitleId":"KRV1","CustomId":"alice' OR '1'='1","CreateAccount":false})");
  // With CreateAccount false an unknown custom ID is refused, not registered. If the quote ended
  // the text early, the condition would match alice and log in.
  EXPECT_EQ(other.error(), "AccountNotFound") << other.body;
  const Player mallory = login("' OR ''='");
  EXPECT_NE(mallory.id, alice.id);
  EXPECT_NE(mallory.id, bob.id);
  const Answer name = as(mallory, "UpdateUserTitleDisplayName", Json{{"DisplayName", "x'); DELETE FROM players; --"}});
  // The name may be accepted or refused. Status 0 is what `post` leaves when no answer came, so
  // this asks only that the server replied.
  EXPECT_NE(name.status, 0);
  EXPECT_EQ(snapshot(alice), aliceBefore);
  expectStillServing();
}

TEST_P(HostileClients, HugeKeysAreRefusedWholeOrKeptWhole) {
  const Json before = snapshot(bob);
  // A key of 1 MB cannot fit the body limit.
  const Answer tooBig = as(bob, "UpdateUserData", Json{{"Data", {{std::string(1 << 20, 'k'), "v"}}}});
  // The key alone is 1,048,576 bytes, before the JSON around it is counted.
  EXPECT_EQ(tooBig.status, 413);
  EXPECT_EQ(tooBig.error(), "RequestTooLarge") << tooBig.body.substr(0, 200);
  EXPECT_EQ(snapshot(bob), before);
  // Just under the limit, it is stored and read back byte for byte.
  const std::string key(900 * 1024, 'k');
  const Answer stored = as(bob, "UpdateUserData", Json{{"Data", {{key, "v"}}}});
  // Either outcome is allowed for this key of 921,600 bytes: stored under its full name, or
  // refused with a named error and nothing changed. A shortened key would fail the lookup by the
  // full one.
  if (stored.ok()) {
    const Answer back = as(bob, "GetUserData", Json{{"Keys", Json::array({key})}});
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.data()["Data"][key]["Value"], "v");
  } else {
    EXPECT_FALSE(stored.error().empty());
    EXPECT_EQ(snapshot(bob), before);
  }
  expectStillServing();
}

TEST_P(HostileClients, MalformedBodiesAreInvalidParams) {
  const Json before = snapshot(bob);
  // Bodies are raw bytes, since most could not be produced by dumping a Json value. `withNuls`
  // matters here: cut at its first NUL, the UTF-16 case would be "{" and merely repeat the first
  // one.
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"unclosed object", "{"},
      {"trailing garbage", R"({"Data":{"a":"b"}} x)"},
      {"an array", R"([{"Data":{"a":"b"}}])"},
      {"null", "null"},
      {"a string", R"("Data")"},
      {"invalid UTF-8 in a value", "{\"Data\":{\"a\":\"\xff\xfe\"}}"},
      {"invalid UTF-8 in a key", "{\"Data\":{\"\xc0\xaf\":\"b\"}}"},
      {"a lone surrogate escape", R"({"Data":{"a":"\ud800"}})"},
      {"UTF-16", withNuls("{\0\"\0D\0\"\0:\0{\0}\0}\0")},
      {"byte order mark", "\xEF\xBB\xBF{\"Data\":{\"a\":\"b\"}}"},
      {"a number where text belongs", R"({"Data":{"a":1}})"},
      {"an object where a map of text belongs", R"({"Data":[["a","b"]]})"},
      {"comments", R"({"Data":{"a":"b"} /* hi */})"},
      {"single quotes", "{'Data':{'a':'b'}}"},
      {"nested too deep", std::string(100000, '[') + std::string(100000, ']')},
      {"a NUL byte outside text", withNuls("{\"Data\":{\"a\":\"b\"}\0}")},
  };
  for (const auto& c : cases) {
    // Goes through `post` and not `as`, which would serialize the body again. The nested case is
    // 200,000 bytes long, yet it must get 400 for its shape and not the 413 of an oversized body.
    const Answer a = post("/Client/UpdateUserData", c.body, bob.ticket);
    EXPECT_EQ(a.status, 400) << c.name << ": " << a.body;
    EXPECT_EQ(a.error(), "InvalidParams") << c.name << ": " << a.body;
  }
  EXPECT_EQ(snapshot(bob), before);
  expectStillServing();
}

}  // namespace
}  // namespace korvel::hostile
