// Logins with every credential, registration, password logins, recovery e-mail, sessions and
// the refusals of malformed requests.

#include <fstream>
#include <atomic>
#include <set>
#include <thread>

#include "fixture.hpp"
#include "korvel/emulator/schema.hpp"
#include "korvel/emulator/storage.hpp"

namespace korvel::emulator::testing {
namespace {

using LoginTest = ServiceTest;

struct CredentialLogin {
  const char* op;
  Json credential;    // the fields that name the credential
  const char* field;  // the field a refusal names when it is missing
};

const CredentialLogin kCredentialLogins[] = {
    {"LoginWithAndroidDeviceID",
     {{"AndroidDeviceId", "a-1"}, {"OS", "14"}, {"AndroidDevice", "Pixel"}},
     "AndroidDeviceId"},
    {"LoginWithIOSDeviceID", {{"DeviceId", "i-1"}, {"OS", "17"}, {"DeviceModel", "iPhone"}}, "DeviceId"},
    {"LoginWithCustomID", {{"CustomId", "c-1"}}, "CustomId"},
    {"LoginWithFacebook", {{"AccessToken", "fb-1"}}, "AccessToken"},
    {"LoginWithGameCenter", {{"PlayerId", "gc-1"}}, "PlayerId"},
    {"LoginWithGoogleAccount", {{"ServerAuthCode", "g-1"}}, "ServerAuthCode"},
    {"LoginWithKongregate", {{"KongregateId", "k-1"}, {"AuthTicket", "t"}}, "KongregateId"},
    {"LoginWithSteam", {{"SteamTicket", "s-1"}}, "SteamTicket"},
    {"LoginWithTwitch", {{"AccessToken", "tw-1"}}, "AccessToken"},
};

TEST_P(LoginTest, EveryCredentialCreatesOnceThenFindsTheAccount) {
  std::set<std::string> ids;
  for (const auto& l : kCredentialLogins) {
    SCOPED_TRACE(l.op);
    const Json base = with({{"TitleId", "KRV1"}}, l.credential);
    Answer missing = call(l.op, with(base, {{"CreateAccount", false}}));
    EXPECT_EQ(missing.error(), "AccountNotFound");
    EXPECT_EQ(missing.http, 404);

    Json first = ok(call(l.op, with(base, {{"CreateAccount", true}})));
    EXPECT_TRUE(first["NewlyCreated"].get<bool>());
    EXPECT_FALSE(first.contains("LastLoginTime"));
    EXPECT_GE(first["SessionTicket"].get<std::string>().size(), 32u);  // at least 128 bits
    EXPECT_TRUE(first["SettingsForUser"]["NeedsAttribution"].get<bool>());
    EXPECT_EQ(first["EntityToken"]["Entity"]["Type"], "title_player_account");
    EXPECT_FALSE(first["EntityToken"]["EntityToken"].get<std::string>().empty());

    clock->advance(std::chrono::minutes(1));
    Json again = ok(call(l.op, with(base, {{"CreateAccount", false}})));
    EXPECT_FALSE(again["NewlyCreated"].get<bool>());
    EXPECT_EQ(again["BackendId"], first["BackendId"]);
    EXPECT_EQ(again["LastLoginTime"], backend::DateTime::fromUnixMillis(clock->now() - 60'000).toIso());
    EXPECT_NE(again["SessionTicket"], first["SessionTicket"]);
    ids.insert(first["BackendId"]);

    Answer empty = call(l.op, {{"TitleId", "KRV1"}, {"CreateAccount", true}});
    EXPECT_EQ(empty.error(), "InvalidParams");
    EXPECT_NE(empty.message().find(l.field), std::string::npos) << empty.message();
  }
  EXPECT_EQ(ids.size(), std::size(kCredentialLogins));  // one account per credential kind
}

TEST_P(LoginTest, TitleIdentifierIsCheckedAgainstTheTitleFile) {
  EXPECT_EQ(call("LoginWithCustomID", {{"TitleId", "NOPE"}, {"CustomId", "x"}, {"CreateAccount", true}}).error(),
            "InvalidTitleId");
  Answer none = call("LoginWithCustomID", {{"CustomId", "x"}, {"CreateAccount", true}});
  EXPECT_EQ(none.error(), "InvalidParams");
  EXPECT_NE(none.message().find("TitleId"), std::string::npos);

  // Without a title file any title is served, each with its own accounts.
  Options o = testOptions(clock);
  o.titleFile.reset();
  service = std::make_unique<Service>(o);
  Player a = device("same-device", "T1"), b = device("same-device", "T2");
  EXPECT_NE(a.id, b.id);
  EXPECT_TRUE(as(a, "GetTitleData").ok());
}

TEST_P(LoginTest, LoginWithInfoRequestParametersCarriesThePayload) {
  Json login = ok(call("LoginWithGoogleAccount",
                       {{"TitleId", "KRV1"},
                        {"ServerAuthCode", "code"},
                        {"CreateAccount", true},
                        {"InfoRequestParameters",
                         {{"GetUserAccountInfo", true}, {"GetTitleData", true}, {"TitleDataKeys", {"motd"}}}}}));
  const Json& payload = login["InfoResultPayload"];
  EXPECT_EQ(payload["AccountInfo"]["BackendId"], login["BackendId"]);
  EXPECT_TRUE(payload["AccountInfo"].contains("GoogleInfo"));  // the credential itself is kept only as a digest
  EXPECT_EQ(payload["TitleData"], (Json{{"motd", "Welcome to Korvel! Season 3 starts on Friday."}}));
  EXPECT_FALSE(payload.contains("UserData"));
  EXPECT_FALSE(ok(call("LoginWithGoogleAccount", {{"TitleId", "KRV1"}, {"ServerAuthCode", "code"}}))
                   .contains("InfoResultPayload"));
}

TEST_P(LoginTest, RegistrationThenPasswordLogins) {
  Json reg = ok(call("RegisterBackendUser", {{"TitleId", "KRV1"},
                                             {"Username", "Rider_1"},
                                             {"Email", "rider@example.com"},
                                             {"Password", "s3cret!!"},
                                             {"DisplayName", "Rider One"}}));
  EXPECT_EQ(reg["Username"], "Rider_1");
  EXPECT_FALSE(reg["SessionTicket"].get<std::string>().empty());
  EXPECT_TRUE(reg.contains("EntityToken"));
  EXPECT_TRUE(reg["SettingsForUser"].contains("NeedsAttribution"));

  // Names compare regardless of case; the e-mail login and the user-name login find the account.
  Json byEmail = ok(
      call("LoginWithEmailAddress", {{"TitleId", "KRV1"}, {"Email", "Rider@Example.com"}, {"Password", "s3cret!!"}}));
  Json byName = ok(call("LoginWithBackend", {{"TitleId", "KRV1"}, {"Username", "rider_1"}, {"Password", "s3cret!!"}}));
  EXPECT_EQ(byEmail["BackendId"], reg["BackendId"]);
  EXPECT_EQ(byName["BackendId"], reg["BackendId"]);
  EXPECT_FALSE(byEmail["NewlyCreated"].get<bool>());

  struct Case {
    const char* op;
    Json body;
    const char* error;
  } cases[] = {
      {"LoginWithEmailAddress",
       {{"Email", "rider@example.com"}, {"Password", "wrong-one"}},
       "InvalidUsernameOrPassword"},
      {"LoginWithEmailAddress",
       {{"Email", "nobody@example.com"}, {"Password", "s3cret!!"}},
       "InvalidUsernameOrPassword"},
      {"LoginWithEmailAddress", {{"Email", "not-an-address"}, {"Password", "s3cret!!"}}, "InvalidEmailAddress"},
      {"LoginWithBackend", {{"Username", "Rider_1"}, {"Password", "S3CRET!!"}}, "InvalidUsernameOrPassword"},
      {"LoginWithBackend", {{"Username", "ghost"}, {"Password", "s3cret!!"}}, "InvalidUsernameOrPassword"},
      {"LoginWithBackend", {{"Username", "Rider_1"}}, "InvalidParams"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(dumpJson(c.body));
    EXPECT_EQ(call(c.op, with({{"TitleId", "KRV1"}}, c.body)).error(), c.error);
  }
}

TEST_P(LoginTest, RegistrationRefusals) {
  ok(call("RegisterBackendUser", {{"TitleId", "KRV1"},
                                  {"Username", "taken"},
                                  {"Email", "taken@example.com"},
                                  {"Password", "password1"},
                                  {"DisplayName", "Taken Name"}}));
  struct Case {
    Json body;
    const char* error;
    const char* mentions;
  } cases[] = {
      {{{"Username", "fresh"}, {"Password", "password1"}}, "InvalidParams", "Email"},
      {{{"Email", "fresh@example.com"}, {"Password", "password1"}}, "InvalidParams", "Username"},
      {{{"Username", "fresh"}, {"Email", "fresh@example.com"}}, "InvalidParams", "Password"},
      {{{"Username", "TAKEN"}, {"Email", "fresh@example.com"}, {"Password", "password1"}}, "UsernameNotAvailable", ""},
      {{{"Username", "fresh"}, {"Email", "Taken@Example.com"}, {"Password", "password1"}},
       "EmailAddressNotAvailable",
       ""},
      {{{"Username", "fresh"}, {"Email", "no-at-sign"}, {"Password", "password1"}}, "InvalidEmailAddress", ""},
      {{{"Username", "fresh"}, {"Email", "a@b"}, {"Password", "password1"}}, "InvalidEmailAddress", ""},
      {{{"Username", "fresh"}, {"Email", "fresh@example.com"}, {"Password", "short"}}, "InvalidPassword", ""},
      {{{"Username", "x"}, {"Email", "fresh@example.com"}, {"Password", "password1"}}, "InvalidUsername", ""},
      {{{"Username", "has space"}, {"Email", "fresh@example.com"}, {"Password", "password1"}}, "InvalidUsername", ""},
      {{{"Username", "fresh"},
        {"Email", "fresh@example.com"},
        {"Password", "password1"},
        {"DisplayName", "taken name"}},
       "NameNotAvailable",
       ""},
      {{{"Username", "fresh"}, {"Email", "fresh@example.com"}, {"Password", "password1"}, {"DisplayName", "ab"}},
       "InvalidDisplayName",
       ""},
      {{{"RequireBothUsernameAndEmail", false}, {"Password", "password1"}}, "InvalidParams", "Username or Email"},
      {{{"Username", 7}, {"Email", "fresh@example.com"}, {"Password", "password1"}}, "InvalidParams", "Username"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(dumpJson(c.body));
    Answer a = call("RegisterBackendUser", with({{"TitleId", "KRV1"}}, c.body));
    EXPECT_EQ(a.error(), c.error);
    EXPECT_NE(a.message().find(c.mentions), std::string::npos) << a.message();
  }
  // Either name alone is enough when both are not required.
  ok(call("RegisterBackendUser", {{"TitleId", "KRV1"},
                                  {"RequireBothUsernameAndEmail", false},
                                  {"Email", "solo@example.com"},
                                  {"Password", "password1"}}));
}

TEST_P(LoginTest, RecoveryEmailGoesToTheOutbox) {
  ok(call("RegisterBackendUser",
          {{"TitleId", "KRV1"}, {"Username", "lost"}, {"Email", "Lost@Example.com"}, {"Password", "password1"}}));
  ok(call("SendAccountRecoveryEmail", {{"TitleId", "KRV1"}, {"Email", "lost@example.com"}}));
  auto sent = service->outbox();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].channel, "email");
  EXPECT_EQ(sent[0].recipient, "Lost@Example.com");
  EXPECT_EQ(sent[0].titleId, "KRV1");
  EXPECT_EQ(sent[0].body.find("password1"), std::string::npos);

  EXPECT_EQ(call("SendAccountRecoveryEmail", {{"TitleId", "KRV1"}, {"Email", "bad"}}).error(), "InvalidEmailAddress");
  EXPECT_EQ(call("SendAccountRecoveryEmail", {{"TitleId", "ZZZ"}, {"Email", "lost@example.com"}}).error(),
            "InvalidTitleId");
  EXPECT_EQ(service->outbox().size(), 1u);
}

// Asking for recovery mails must not tell who plays: a known and an unknown address get the
// same answer, and both are limited alike (a few per address, then per sender), so the
// operation can neither enumerate accounts nor flood someone's mailbox.
TEST_P(LoginTest, RecoveryMailsTellNothingAndAreLimited) {
  ok(call("RegisterBackendUser",
          {{"TitleId", "KRV1"}, {"Username", "known"}, {"Email", "known@example.com"}, {"Password", "password1"}}));
  auto ask = [&](const std::string& email, const std::string& peer) {
    backend::ServiceCall c;
    c.operation = "SendAccountRecoveryEmail";
    c.body = dumpJson(Json{{"TitleId", "KRV1"}, {"Email", email}});
    c.peer = peer;
    const auto reply = service->handle(c);
    return std::pair{reply.httpCode, parseOrderedJson(reply.body)};
  };
  for (int i = 0; i < 3; ++i) {
    auto known = ask("known@example.com", "10.0.0." + std::to_string(i));
    auto unknown = ask("nobody@example.com", "10.0.0." + std::to_string(i));
    EXPECT_EQ(known.first, 200);
    EXPECT_EQ(known, unknown);
  }
  EXPECT_EQ(service->outbox().size(), 3u);  // only the account's owner hears of it
  // The fourth for either address, from anywhere: the same refusal.
  auto known = ask("known@example.com", "10.0.9.9");
  auto unknown = ask("nobody@example.com", "10.0.9.9");
  EXPECT_EQ(known.second.value("error", ""), "TooManyLoginAttempts");
  EXPECT_EQ(known.first, unknown.first);
  EXPECT_EQ(known.second, unknown.second);
  EXPECT_EQ(service->outbox().size(), 3u);
  clock->advance(std::chrono::minutes(16));
  EXPECT_EQ(ask("known@example.com", "10.0.9.9").first, 200);
}

TEST_P(LoginTest, OperationsNeedALiveSession) {
  Player p = device("d");
  EXPECT_TRUE(as(p, "GetUserData").ok());
  for (const std::string& ticket : {std::string(), std::string("forged"), p.entityToken}) {
    Answer a = call("GetUserData", Json::object(), ticket);
    EXPECT_EQ(a.error(), "NotAuthenticated");
    EXPECT_EQ(a.http, 401);
  }
  clock->advance(std::chrono::hours(24) - std::chrono::seconds(1));
  EXPECT_TRUE(as(p, "GetUserData").ok());
  clock->advance(std::chrono::seconds(1));
  Answer expired = as(p, "GetUserData");
  EXPECT_EQ(expired.error(), "SessionTicketExpired");
  EXPECT_EQ(expired.http, 401);
  EXPECT_NE(expired.message().find("expired"), std::string::npos);
  EXPECT_TRUE(as(device("d"), "GetUserData").ok());  // a new login brings a new session
  EXPECT_EQ(as(p, "GetUserData").error(), "SessionTicketExpired");  // logins keep recently expired ones
  // Once a lifetime past its end, a login clears the old session away: then it is unknown.
  clock->advance(std::chrono::hours(24));
  device("other");
  EXPECT_EQ(as(p, "GetUserData").error(), "NotAuthenticated");
}

TEST_P(LoginTest, SessionLifetimeIsASetting) {
  Options o = testOptions(clock);
  o.sessionTtl = std::chrono::minutes(10);
  service = std::make_unique<Service>(o);
  Player p = device("d");
  clock->advance(std::chrono::minutes(10));
  EXPECT_EQ(as(p, "GetUserData").error(), "SessionTicketExpired");
}

TEST_P(LoginTest, MalformedRequestsAreRefusedByName) {
  struct Case {
    const char* op;
    std::string body;
    const char* error;
    const char* mentions;
  } cases[] = {
      {"LoginWithCustomID", "{not json", "InvalidParams", ""},
      {"LoginWithCustomID", "[1,2]", "InvalidParams", ""},
      {"LoginWithCustomID", R"({"TitleId":"KRV1","CustomId":5})", "InvalidParams", "CustomId"},
      {"LoginWithCustomID", R"({"TitleId":"KRV1","CustomId":"c","CreateAccount":"yes"})", "InvalidParams",
       "CreateAccount"},
      {"LoginWithCustomID", "", "InvalidParams", "TitleId"},
      {"NoSuchOperation", "{}", "OperationNotFound", "NoSuchOperation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Answer a = raw(c.op, c.body);
    EXPECT_EQ(a.error(), c.error);
    EXPECT_NE(a.message().find(c.mentions), std::string::npos) << a.message();
  }
}

TEST_P(LoginTest, PasswordsAreStoredOnlyAsSaltedHashes) {
  if (GetParam() != Store::SQLite) GTEST_SKIP() << "reads the database's files";
  TempDir dir;
  const auto db = dir.path() / "state.db";
  {
    Service s(testOptions(clock, db.string()));
    backend::ServiceCall c;
    c.operation = "RegisterBackendUser";
    for (const char* name : {"first", "second"}) {
      c.body = dumpJson(Json{{"TitleId", "KRV1"},
                             {"Username", name},
                             {"Email", std::string(name) + "@example.com"},
                             {"Password", "Same-Pa55word"}});
      ASSERT_EQ(s.handle(c).httpCode, 200);
    }
  }
  std::string bytes;
  for (const auto& f : std::filesystem::directory_iterator(dir.path())) {
    std::ifstream in(f.path(), std::ios::binary);
    bytes += std::string(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(bytes.find("Same-Pa55word"), std::string::npos);
  // Two accounts with the same password do not share a hash.
  std::size_t hashes = 0;
  for (auto at = bytes.find("pbkdf2-sha512$"); at != std::string::npos; at = bytes.find("pbkdf2-sha512$", at + 1))
    ++hashes;
  EXPECT_GE(hashes, 2u);
}


// Failed logins are counted per account and client address, and per address; at a limit, that
// address is refused by name (without password work) until the window has passed.
TEST_P(LoginTest, FailedLoginsAreThrottledPerAccountAndAddressAndPerAddress) {
  Options o = testOptions(clock);
  o.failedLogins = {3, 5, std::chrono::minutes(1)};
  service = std::make_unique<Service>(o);
  for (const char* name : {"alice", "bob", "carol", "dave", "erin", "frank", "gina"})
    ok(call("RegisterBackendUser", {{"TitleId", "KRV1"},
                                    {"Username", name},
                                    {"Email", std::string(name) + "@example.com"},
                                    {"Password", "password1"}}));
  auto login = [&](const std::string& name, const std::string& password, const std::string& peer = "") {
    backend::ServiceCall c;
    c.operation = "LoginWithBackend";
    c.body = dumpJson(Json{{"TitleId", "KRV1"}, {"Username", name}, {"Password", password}});
    c.peer = peer;
    const auto reply = service->handle(c);
    Json envelope = parseOrderedJson(reply.body);
    return reply.httpCode == 200 ? std::string("ok") : envelope.value("error", std::string("?"));
  };

  // Per account and address: a success forgets earlier failures; the third in a row holds it.
  EXPECT_EQ(login("alice", "wrong-1"), "InvalidUsernameOrPassword");
  EXPECT_EQ(login("alice", "wrong-2"), "InvalidUsernameOrPassword");
  EXPECT_EQ(login("alice", "password1"), "ok");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(login("alice", "wrong"), "InvalidUsernameOrPassword");
  EXPECT_EQ(login("ALICE", "password1"), "TooManyLoginAttempts");  // names compare regardless of case
  EXPECT_EQ(call("LoginWithEmailAddress", {{"TitleId", "KRV1"}, {"Email", "alice@example.com"}, {"Password", "password1"}})
                .http,
            200);  // the e-mail login is another key
  EXPECT_EQ(login("bob", "password1"), "ok");
  clock->advance(std::chrono::minutes(1));
  EXPECT_EQ(login("alice", "password1"), "ok");

  // Per address: failures on any names from one address add up; other addresses are not held.
  for (const char* name : {"bob", "carol", "dave", "erin", "nobody"})
    EXPECT_EQ(login(name, "wrong", "10.0.0.1"), "InvalidUsernameOrPassword");
  EXPECT_EQ(login("frank", "password1", "10.0.0.1"), "TooManyLoginAttempts");
  EXPECT_EQ(login("frank", "password1", "10.0.0.2"), "ok");
  EXPECT_EQ(login("gina", "password1"), "ok");  // in process: no address

  // The limits are a setting: 0 turns them off.
  TestDatabase again(GetParam());
  o.failedLogins = {0, 0, std::chrono::minutes(1)};
  o.dbPath = again.fresh();
  service = std::make_unique<Service>(o);
  ok(call("RegisterBackendUser",
          {{"TitleId", "KRV1"}, {"Username", "alice"}, {"Email", "alice@example.com"}, {"Password", "password1"}}));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(login("alice", "wrong", "10.0.0.1"), "InvalidUsernameOrPassword");
  EXPECT_EQ(login("alice", "password1", "10.0.0.1"), "ok");
}

// Guessing at someone's password from many addresses must not lock its owner out: each guessing
// address stops at its own limit, the account is slowed for addresses that never logged in to it
// (one try per growing interval, shared by all of them), and the owner's own address keeps
// logging in at once throughout.
TEST_P(LoginTest, GuessingAtAnAccountNeverLocksItsOwnerOut) {
  Options o = testOptions(clock);
  o.failedLogins = {3, 1000, std::chrono::minutes(15), std::chrono::seconds(1), std::chrono::seconds(8)};
  service = std::make_unique<Service>(o);
  ok(call("RegisterBackendUser",
          {{"TitleId", "KRV1"}, {"Username", "victim"}, {"Email", "victim@example.com"}, {"Password", "password1"}}));
  auto login = [&](const std::string& password, const std::string& peer) {
    backend::ServiceCall c;
    c.operation = "LoginWithBackend";
    c.body = dumpJson(Json{{"TitleId", "KRV1"}, {"Username", "victim"}, {"Password", password}});
    c.peer = peer;
    const auto reply = service->handle(c);
    return reply.httpCode == 200 ? std::string("ok") : parseOrderedJson(reply.body).value("error", std::string("?"));
  };
  EXPECT_EQ(login("password1", "192.0.2.1"), "ok");  // the owner's usual address

  // One guesser: three guesses, then its address is held for this account.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(login("guess", "198.51.100.1"), "InvalidUsernameOrPassword");
  EXPECT_EQ(login("password1", "198.51.100.1"), "TooManyLoginAttempts");
  EXPECT_EQ(login("password1", "192.0.2.1"), "ok");

  // Many guessers, one guess each, one every 100 ms: past the limit the account is slowed for
  // new addresses, so most of their guesses are refused before any password work.
  int guessed = 0, slowed = 0;
  for (int i = 0; i < 200; ++i) {
    clock->advance(std::chrono::milliseconds(100));
    const std::string r = login("guess", "203.0.113." + std::to_string(i));
    guessed += r == "InvalidUsernameOrPassword";
    slowed += r == "TooManyLoginAttempts";
    if (i % 20 == 0) EXPECT_EQ(login("password1", "192.0.2.1"), "ok") << i;  // the owner, meanwhile
  }
  EXPECT_EQ(guessed + slowed, 200);
  EXPECT_LE(guessed, 5);  // 20 s: tries after 1, 2, 4 and then every 8 s
  EXPECT_EQ(login("password1", "192.0.2.1"), "ok");
  // From a new address the owner waits at most the longest interval.
  clock->advance(std::chrono::seconds(8));
  EXPECT_EQ(login("password1", "192.0.2.77"), "ok");
}

TEST_P(LoginTest, CredentialsAtRestAreDigestsInOwnerOnlyFiles) {
  if (GetParam() != Store::SQLite) GTEST_SKIP() << "reads the database's files";
  TempDir dir;
  const auto db = dir.path() / "state.db";
  const std::vector<std::pair<std::string, Json>> logins = {
      {"LoginWithAndroidDeviceID", {{"AndroidDeviceId", "device-secret-7731"}}},
      {"LoginWithCustomID", {{"CustomId", "custom-secret-9942"}}},
      {"LoginWithFacebook", {{"AccessToken", "token-secret-5519"}}},
  };
  {
    Service s(testOptions(clock, db.string()));
    std::string ticket;
    for (const auto& [op, credential] : logins) {
      backend::ServiceCall c;
      c.operation = op;
      c.body = dumpJson(with({{"TitleId", "KRV1"}, {"CreateAccount", true}}, credential));
      const auto reply = s.handle(c);
      ASSERT_EQ(reply.httpCode, 200);
      ticket = parseOrderedJson(reply.body)["data"]["SessionTicket"];
    }
    // A push token is kept as given, since delivering needs it (it logs in nowhere): in these
    // owner-only files, beside credentials and tickets kept only as digests.
    backend::ServiceCall push;
    push.operation = "AndroidDevicePushNotificationRegistration";
    push.body = R"({"DeviceToken": "push-token-4411"})";
    push.sessionTicket = ticket;
    ASSERT_EQ(s.handle(push).httpCode, 200);
    for (const char* name : {"state.db", "state.db-wal", "state.db-shm"}) {
      SCOPED_TRACE(name);
      const auto perms = std::filesystem::status(dir.path() / name).permissions();
      EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
                std::filesystem::perms::none);
    }
  }
  std::string bytes;
  for (const auto& f : std::filesystem::directory_iterator(dir.path())) {
    std::ifstream in(f.path(), std::ios::binary);
    bytes += std::string(std::istreambuf_iterator<char>(in), {});
  }
  for (const char* secret : {"device-secret-7731", "custom-secret-9942", "token-secret-5519"})
    EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
  EXPECT_NE(bytes.find("push-token-4411"), std::string::npos);
  // The same credential still finds its account after a restart.
  service = std::make_unique<Service>(testOptions(clock, db.string()));
  for (const auto& [op, credential] : logins)
    EXPECT_FALSE(ok(call(op, with({{"TitleId", "KRV1"}, {"CreateAccount", true}}, credential)))["NewlyCreated"]);
}

// A database written before credentials were digested keeps its logins.
TEST_P(LoginTest, OlderDatabasesHaveTheirCredentialsDigested) {
  TestDatabase older(GetParam());
  const auto old = older.lasting("old.db");
  {
    std::vector<sql::Migration> upToClearCredentials(schemaMigrations().begin(), schemaMigrations().begin() + 3);
    sql::Database earlier(old, upToClearCredentials, 1);
    earlier.transaction(true, [](sql::Connection& c) {
      c.exec("INSERT INTO players (id, title_id, entity_id, created, origination) VALUES ('P1', 'KRV1', 'E1', 0, 'x')");
      c.exec("INSERT INTO credentials (title_id, kind, external_id, player_id, created) "
             "VALUES ('KRV1', 'android', 'old-device', 'P1', 0)");
    });
  }
  service = std::make_unique<Service>(testOptions(clock, old));
  EXPECT_EQ(ok(call("LoginWithAndroidDeviceID", {{"TitleId", "KRV1"}, {"AndroidDeviceId", "old-device"}}))["BackendId"],
            "P1");
}
// A password is verified outside the write transaction: while one login spends a long time on
// its hash, another player's write goes through and is answered first.
TEST_P(LoginTest, APasswordHashHoldsUpNoOtherWrite) {
  Options o = testOptions(clock);
  o.passwordIterations = 1'000'000;  // a slow hash, so the order below is plain
  service = std::make_unique<Service>(o);
  ok(call("RegisterBackendUser",
          {{"TitleId", "KRV1"}, {"Username", "alice"}, {"Email", "alice@example.com"}, {"Password", "password1"}}));
  Player writer = device("w");
  std::atomic<int> order{0};
  int loginDone = 0, writeDone = 0;
  std::thread login([&] {
    backend::ServiceCall c;
    c.operation = "LoginWithBackend";
    c.body = R"({"TitleId":"KRV1","Username":"alice","Password":"wrong-password"})";
    service->handle(c);
    loginDone = ++order;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the login is hashing by now
  backend::ServiceCall w;
  w.operation = "UpdateUserData";
  w.body = R"({"Data":{"k":"v"}})";
  w.sessionTicket = writer.ticket;
  EXPECT_EQ(service->handle(w).httpCode, 200);
  writeDone = ++order;
  login.join();
  EXPECT_EQ(writeDone, 1);
  EXPECT_EQ(loginDone, 2);
}

KORVEL_ON_EVERY_STORE(LoginTest);

}  // namespace
}  // namespace korvel::emulator::testing
