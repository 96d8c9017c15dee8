/*
 * Checks how the backend client delivers answers, first over a transport that follows a script,
 * then over one that calls a service in the same process. In both, making a call only sends it and
 * callbacks run from a later poll, so the tests look at what was recorded before and after
 * polling. Further tests destroy the client with calls outstanding, throw or call again from
 * callbacks, and check what session data each request carries.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvel/backend/client.hpp"
#include "korvel/backend/transport_in_process.hpp"
#include "korvel/backend/transport_scripted.hpp"
#include "support/json.hpp"

namespace korvel::backend {
namespace {

using ::testing::ElementsAre;

// What the callbacks saw, in order: "Op:ok:<data>" or "Op:err:<name>".
struct Journal {
  std::vector<std::string> lines;
  // The callback keeps a pointer to this journal and a copy of the label, so the journal must stay
  // in place for as long as the callback may run.
  Client::Callback record(std::string label) {
    return [this, label](const Reply& r) {
      lines.push_back(label + (r.ok() ? ":ok:" + std::string(r.data()) : ":err:" + r.error().name));
    };
  }
};

// Members are destroyed in reverse order, so the journal goes before the client. A test may end
// with calls in flight because the client's destructor drops their callbacks instead of running
// them. The client sits in a unique_ptr so that a test can destroy it midway, while the fixture
// keeps its own share of the transport.
class ClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedTransport> script = std::make_shared<ScriptedTransport>();
  std::unique_ptr<Client> client = std::make_unique<Client>(script);
  Journal journal;
};

TEST_F(ClientTest, DeliversOnlyFromPollInCompletionOrder) {
  script->reply("GetTitleData", R"({"Data":{}})").fail("GetUserData", "AccountNotFound");
  client->call("Client", "GetTitleData", "{}", journal.record("A"));
  client->call("Client", "GetUserData", "{}", journal.record("B"));
  EXPECT_TRUE(journal.lines.empty());
  EXPECT_EQ(client->inFlight(), 2u);

  client->poll();
  EXPECT_THAT(journal.lines, ElementsAre(R"(A:ok:{"Data":{}})", "B:err:AccountNotFound"));
  EXPECT_EQ(client->inFlight(), 0u);
  // A poll with nothing new must not deliver the same answers again.
  client->poll();
  EXPECT_EQ(journal.lines.size(), 2u);
}

TEST_F(ClientTest, HeldAnswersArriveLateAndInReleaseOrder) {
  script->hold();
  script->reply("A", R"({"n":1})").reply("B", R"({"n":2})");
  client->call("Client", "A", "{}", journal.record("A"));
  client->call("Client", "B", "{}", journal.record("B"));
  client->poll();
  EXPECT_TRUE(journal.lines.empty());
  EXPECT_EQ(script->held(), 2u);

  // The argument is a position among the held calls: A is 0 and B is 1. Releasing B makes it ready
  // and leaves A held.
  ASSERT_TRUE(script->release(1));  // B answers first
  EXPECT_TRUE(journal.lines.empty()) << "release only readies; poll delivers";
  client->poll();
  script->releaseAll();
  client->poll();
  EXPECT_THAT(journal.lines, ElementsAre(R"(B:ok:{"n":2})", R"(A:ok:{"n":1})"));
  // Nothing is held any more, so even position 0 is refused.
  EXPECT_FALSE(script->release(0));
}

TEST_F(ClientTest, CallFromACallbackAnswersOnALaterPoll) {
  script->always("Ping", R"({"pong":true})");
  int depth = 0;
  // The inner call is made while poll is delivering, and its answer has to wait for the next poll.
  // If the same poll took it up, a callback that always calls again would keep poll from
  // returning.
  client->call("Client", "Ping", "{}", [&](const Reply&) {
    ++depth;
    client->call("Client", "Ping", "{}", [&](const Reply&) { ++depth; });
  });
  client->poll();
  EXPECT_EQ(depth, 1);
  EXPECT_EQ(client->inFlight(), 1u);
  client->poll();
  EXPECT_EQ(depth, 2);
}

TEST_F(ClientTest, ThrowingCallbackIsReportedAndDoesNotStopOthers) {
  std::vector<std::string> log;
  client->setLogHook([&](std::string_view line) { log.emplace_back(line); });
  script->reply("A").reply("B").reply("C");
  client->call("Client", "A", "{}", [](const Reply&) { throw std::runtime_error("boom"); });
  // An int is not a std::exception, so a handler for that type alone would let this one escape
  // from poll and C would never be answered.
  client->call("Client", "B", "{}", [](const Reply&) { throw 42; });
  client->call("Client", "C", "{}", journal.record("C"));
  EXPECT_NO_THROW(client->poll());
  EXPECT_THAT(journal.lines, ElementsAre("C:ok:{}"));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_THAT(log[0], ::testing::HasSubstr("Client/A"));
  EXPECT_THAT(log[0], ::testing::HasSubstr("boom"));
  EXPECT_THAT(log[1], ::testing::HasSubstr("Client/B"));
  EXPECT_EQ(client->inFlight(), 0u);
}

TEST_F(ClientTest, DestroyedClientDropsCallbacksOfCallsInFlight) {
  script->reply("A").reply("B");
  bool called = false;
  client->call("Client", "A", "{}", [&](const Reply&) { called = true; });
  // The fixture still owns the transport, so A's answer can come through after the client is gone;
  // the completion must notice that and leave the callback alone.
  client.reset();
  script->poll();  // the transport outlives the client here
  EXPECT_FALSE(called);

  // A client that is the only owner of its transport takes the calls down with it.
  auto transport = std::make_shared<ScriptedTransport>();
  // Weak pointers watch the transport and the callback's capture without keeping them alive. Both
  // shared pointers are moved away below, so the client becomes the transport's sole owner and the
  // stored callback the sole owner of the capture.
  const std::weak_ptr<ScriptedTransport> transportLeft = transport;
  auto own = std::make_unique<Client>(std::move(transport));
  auto capture = std::make_shared<int>(0);
  const std::weak_ptr<int> callbackLeft = capture;
  own->call("Client", "B", "{}", [&called, capture = std::move(capture)](const Reply&) { called = true; });
  // Shows that the callback is still stored before the reset; without this the later expiry check
  // would also pass if the call had dropped it at once.
  ASSERT_FALSE(callbackLeft.expired());
  own.reset();
  EXPECT_TRUE(transportLeft.expired());
  EXPECT_TRUE(callbackLeft.expired());  // the call's callback went with it, never run
  EXPECT_FALSE(called);
}

TEST_F(ClientTest, CallbackThatDestroysTheClientStopsTheRestOfTheRound) {
  script->reply("A").reply("B");
  bool bCalled = false;
  // The client is destroyed from inside its own poll. After this callback returns, poll must find
  // that out before it touches a member or goes on to B, whose answer is ready in the same round.
  client->call("Client", "A", "{}", [&](const Reply&) { client.reset(); });
  client->call("Client", "B", "{}", [&](const Reply&) { bCalled = true; });
  client->poll();
  EXPECT_EQ(client, nullptr);
  EXPECT_FALSE(bCalled);
}

// The scripted transport records requests as they are sent, so they can be compared before any
// poll. The login goes out before a session exists and carries no ticket. With the session set,
// both calls carry the ticket, but only the Profile call carries the entity token. Clearing the
// session removes both, while the title id stays.
TEST_F(ClientTest, AttachesSessionAndTitleToEachCall) {
  client->setTitleId("T1");
  client->call("Client", "LoginWithAndroidDeviceID", R"({"TitleId":"T1"})", nullptr);
  client->setSession({.sessionTicket = "ticket-1", .entityId = "E1", .entityType = "title_player_account",
                      .entityToken = "etoken-1"});
  ASSERT_TRUE(client->loggedIn());
  client->call("Client", "GetUserData", "", nullptr);
  client->call("Profile", "SetProfileLanguage", R"({"Language":"de"})", nullptr);
  client->clearSession();
  client->call("Client", "GetTitleData", "{}", nullptr);

  const auto& rs = script->requests();
  // ASSERT because the loop below uses the request count to index the four expected rows.
  ASSERT_EQ(rs.size(), 4u);
  struct Expect {
    const char* family;
    const char* op;
    const char* ticket;
    const char* entity;
    const char* body;
  } expected[] = {
      {"Client", "LoginWithAndroidDeviceID", "", "", R"({"TitleId":"T1"})"},
      {"Client", "GetUserData", "ticket-1", "", "{}"},  // empty body goes as {}
      {"Profile", "SetProfileLanguage", "ticket-1", "etoken-1", R"({"Language":"de"})"},
      {"Client", "GetTitleData", "", "", "{}"},
  };
  for (std::size_t i = 0; i < rs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rs[i].family, expected[i].family);
    EXPECT_EQ(rs[i].operation, expected[i].op);
    EXPECT_EQ(rs[i].sessionTicket, expected[i].ticket);
    EXPECT_EQ(rs[i].entityToken, expected[i].entity);
    EXPECT_EQ(rs[i].body, expected[i].body);
    EXPECT_EQ(rs[i].titleId, "T1");
  }
  EXPECT_EQ(rs[2].json()["Language"], "de");
  EXPECT_EQ(script->last().operation, "GetTitleData");
  EXPECT_EQ(script->count("GetUserData"), 1u);
  // None of these operations was scripted, so the answers are errors, and a missing callback has
  // to be passed over for those too.
  client->poll();  // null callbacks are fine
  EXPECT_EQ(client->inFlight(), 0u);
}

TEST_F(ClientTest, SplitCallbacksSeeDataOrError) {
  script->reply("A", R"({"x":1})").fail("B", ErrorCode::InsufficientFunds, "need 5");
  std::string data;
  Error error;
  client->call("Client", "A", "{}", [&](std::string_view d) { data = d; }, [](const Error&) {});
  client->call("Client", "B", "{}", [](std::string_view) {}, [&](const Error& e) { error = e; });
  client->poll();
  EXPECT_EQ(data, R"({"x":1})");
  EXPECT_EQ(error, makeError(ErrorCode::InsufficientFunds, "need 5"));
}

// Drain polls by itself until nothing is in flight or the time is up. The held call can never
// become ready, so the second drain gives up after 20 ms and leaves the call in flight rather than
// cancelling it.
TEST_F(ClientTest, DrainDeliversEverythingOrTimesOut) {
  script->reply("A");
  client->call("Client", "A", "{}", journal.record("A"));
  EXPECT_TRUE(client->drain(std::chrono::milliseconds(100)));
  EXPECT_THAT(journal.lines, ElementsAre("A:ok:{}"));

  script->hold();
  client->call("Client", "A", "{}", journal.record("A"));
  EXPECT_FALSE(client->drain(std::chrono::milliseconds(20)));
  EXPECT_EQ(client->inFlight(), 1u);
}

// One-time answers for an operation are used up in the order given, and the standing answer serves
// after them: three calls to Op get 1, 2 and then 0. An answer scripted for Profile/Get goes to
// that family, and the plain Get serves the Client call. An unscripted operation fails with an
// error that names it.
TEST(ScriptedTransportTest, AnswersFollowTheScript) {
  auto script = std::make_shared<ScriptedTransport>();
  Client client(script);
  Journal j;
  script->reply("Op", R"({"n":1})")
      .reply("Op", R"({"n":2})")
      .always("Op", R"({"n":0})")
      .fail("Bad", "BrandNewError", "from the future")
      .raw("Html", 502, "<html>gateway</html>")
      .reply("Broken", "{not json")
      .reply("Profile/Get", R"({"family":"Profile"})")
      .reply("Get", R"({"family":"any"})");
  for (const char* op : {"Op", "Op", "Op", "Bad", "Html", "Broken", "Missing"})
    client.call("Client", op, "{}", j.record(op));
  client.call("Profile", "Get", "{}", j.record("ProfileGet"));
  client.call("Client", "Get", "{}", j.record("ClientGet"));
  // Checked before the poll: answers are taken from the script when a call is sent, and a standing
  // answer does not count as unused.
  EXPECT_EQ(script->unused(), 0u);
  client.poll();
  EXPECT_THAT(j.lines,
              ElementsAre(R"(Op:ok:{"n":1})", R"(Op:ok:{"n":2})", R"(Op:ok:{"n":0})",
                          "Bad:err:BrandNewError", "Html:err:InvalidResponse",
                          "Broken:err:InvalidResponse", "Missing:err:NoScriptForMissing",
                          R"(ProfileGet:ok:{"family":"Profile"})", R"(ClientGet:ok:{"family":"any"})"));
  EXPECT_EQ(script->requestsFor("Op").size(), 3u);
}

TEST(ScriptedTransportTest, KnownFailureCarriesNumberAndStatus) {
  auto script = std::make_shared<ScriptedTransport>();
  Client client(script);
  // The script gives just the name; for a known error the number and the HTTP status must be
  // filled in to match.
  script->fail("LoginWithEmailAddress", "InvalidUsernameOrPassword");
  Reply seen;
  client.call("Client", "LoginWithEmailAddress", "{}", [&](const Reply& r) { seen = r; });
  client.poll();
  ASSERT_FALSE(seen.ok());
  EXPECT_EQ(seen.error().name, "InvalidUsernameOrPassword");
  EXPECT_EQ(seen.error().code, static_cast<int>(ErrorCode::InvalidUsernameOrPassword));
  EXPECT_EQ(seen.httpCode(), httpStatusFor(ErrorCode::InvalidUsernameOrPassword));
  EXPECT_THROW(ScriptedTransport().last(), std::out_of_range);
}

// A stand-in service for the delivery rules of the in-process transport; the real local
// service has its own tests.
class EchoService : public Service {
 public:
  int handled = 0;
  ServiceReply handle(const ServiceCall& call) override {
    // Counted before any branch, so the call that throws is included in the total of 4 below.
    ++handled;
    if (call.operation == "Throw") throw std::runtime_error("disk on fire");
    // An HTTP success with a body that is no envelope, so the client has to judge the body and not
    // the status alone.
    if (call.operation == "Garbage") return {200, "not an envelope"};
    if (call.operation == "Refuse") return {404, errorEnvelope(ErrorCode::ItemNotFound)};
    return {200, okEnvelope(R"({"ticket":")" + call.sessionTicket + R"("})")};
  }
};

TEST(InProcessTransportTest, AnswersOnALaterPollWithServiceFaultsMapped) {
  EchoService service;
  // The transport is given the service by reference, so the service is declared first and outlives
  // the client.
  Client client(std::make_shared<InProcessTransport>(service));
  Session session;
  session.sessionTicket = "S";
  client.setSession(session);
  Journal j;
  for (const char* op : {"Echo", "Throw", "Garbage", "Refuse"}) client.call("Client", op, "{}", j.record(op));
  EXPECT_EQ(service.handled, 4);  // handled when sent ...
  EXPECT_TRUE(j.lines.empty());   // ... answered on the next poll
  client.poll();
  EXPECT_THAT(j.lines, ElementsAre(R"(Echo:ok:{"ticket":"S"})", "Throw:err:InternalServerError",
                                   "Garbage:err:InvalidResponse", "Refuse:err:ItemNotFound"));
}

TEST(InProcessTransportTest, LatencyHoldsAnswersForThatManyPolls) {
  EchoService service;
  // With a latency of 3, polls one and two deliver nothing and the third delivers. Without the
  // argument, as in the test above, the first poll does.
  auto transport = std::make_shared<InProcessTransport>(service, 3);
  Client client(transport);
  Journal j;
  client.call("Client", "Echo", "{}", j.record("Echo"));
  client.poll();
  client.poll();
  EXPECT_TRUE(j.lines.empty());
  EXPECT_EQ(transport->pending(), 1u);
  client.poll();
  EXPECT_EQ(j.lines.size(), 1u);
}

}  // namespace
}  // namespace korvel::backend
