/*
 * Records a run's backend traffic on an engine::Recording, then replays it through a second
 * transport that has no backend and compares the two logs. The helper flows take any Transport, so
 * one function drives both runs and its result can be compared directly. Test body, flow and
 * transport share one frame counter by reference: the flow's loop moves it, and the transport
 * reads it through a callback. Some requests are sent from inside reply callbacks, so a replay
 * stays in step only if it delivers those answers on the recorded frames. Other tests cover
 * requests that the recording does not hold, requests already used up, and malformed recordings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel/backend/transport_in_process.hpp"
#include "korvel/backend/transport_recorded.hpp"
#include "korvel/backend/transport_scripted.hpp"
#include "korvel/emulator/service.hpp"

namespace korvel::backend {
namespace {

ServiceCall call(std::string operation, std::string body = "{}") {
  ServiceCall c;
  c.operation = std::move(operation);
  c.body = std::move(body);
  c.sessionTicket = "ticket";
  return c;
}

struct Seen {
  // The frame on which the answer arrived, not the one on which its request was sent.
  long long frame;
  int httpCode;
  bool ok;
  std::string data, error;
  // Comparing whole vectors of these checks timing, status, data and error text together.
  friend bool operator==(const Seen&, const Seen&) = default;
};

// Drives a transport through frames 0..4: a login on frame 0, a data read and a refused read
// sent from the login's answer, a transport fault on frame 2.
std::vector<Seen> drive(Transport& t, long long& frame) {
  std::vector<Seen> seen;
  // Captures the local log and the caller's frame by reference, so it is valid only while drive()
  // runs.
  auto note = [&](Reply r) {
    seen.push_back({frame, r.httpCode(), r.ok(), std::string(r.data()), r.ok() ? "" : r.error().name + ": " + r.error().message});
  };
  for (frame = 0; frame < 5; ++frame) {
    t.poll();
    if (frame == 0)
      t.send(call("LoginWithEmailAddress", R"({"Email":"a@b.c","Password":"hunter2-secret"})"), "T", [&](Reply r) {
        note(std::move(r));
        t.send(call("GetUserData"), "T", note);
        t.send(call("GetTitleData"), "T", note);
      });
    if (frame == 2) t.send(call("GetPlayerProfile"), "T", note);
  }
  return seen;
}

TEST(RecordedTransport, ReplayDeliversTheSameAnswersOnTheSameFramesWithoutAService) {
  auto script = std::make_shared<ScriptedTransport>();
  script->reply("LoginWithEmailAddress", R"({"SessionTicket":"S-1","NewlyCreated":false})")
      .reply("GetUserData", R"({"Data":{"k":{"Value":"v"}}})")
      .fail("GetTitleData", ErrorCode::AccountNotFound, "gone")
      .raw("GetPlayerProfile", 502, "<html>bad gateway</html>");
  auto tape = std::make_shared<engine::Recording>();
  long long frame = 0;
  // The recorder reads the frame through the callback at the time of use, so it follows the loop
  // in drive().
  RecordingTransport recorder(script, tape, [&] { return frame; });
  const auto live = drive(recorder, frame);
  // Login, user data, title data and the 502 fault, in that order: index 1 is the data read and
  // index 3 the fault.
  ASSERT_EQ(live.size(), 4u);
  EXPECT_EQ(live[1].data, R"({"Data":{"k":{"Value":"v"}}})");
  EXPECT_FALSE(live[3].ok);

  // Requests are kept as digests: a password never reaches the file.
  const auto saved = tape->toJson().dump();
  EXPECT_EQ(saved.find("hunter2-secret"), std::string::npos);

  // Built from the saved text rather than from the live tape, so the trip through JSON is tested
  // too.
  auto replayTape = std::make_shared<engine::Recording>(engine::Recording::fromJson(nlohmann::json::parse(saved)));
  ReplayTransport replay(replayTape, [&] { return frame; });
  EXPECT_EQ(drive(replay, frame), live);
  // Replaying consumes entries. Two empty channels mean that no recorded request went unasked and
  // no recorded answer went undelivered.
  EXPECT_EQ(replayTape->size(kSendChannel), 0u);
  EXPECT_EQ(replayTape->size(kAnswerChannel), 0u);
}

TEST(RecordedTransport, ARequestTheRecordingDoesNotHoldStopsNamingFrameAndRequest) {
  auto script = std::make_shared<ScriptedTransport>();
  script->always("GetUserData", "{}");
  auto tape = std::make_shared<engine::Recording>();
  long long frame = 3;
  RecordingTransport recorder(script, tape, [&] { return frame; });
  recorder.send(call("GetUserData", R"({"Keys":["a"]})"), "T", [](Reply) {});
  // Kept as JSON so that each replay below starts from a fresh recording that still holds its
  // single request.
  const auto saved = tape->toJson();

  struct Case {
    long long frame;
    std::string operation, body, message;
  };
  // Another operation on the right frame, the right operation with another body, and the right
  // request one frame late. The first and last messages also name the next recorded request.
  const std::vector<Case> cases{
      {3, "GetTitleData", R"({"Keys":["a"]})",
       "frame 3: the recording holds no request Client/GetTitleData here (its next request is Client/GetUserData on frame 3)"},
      {3, "GetUserData", R"({"Keys":["b"]})", "frame 3: the recording holds no request Client/GetUserData with this body here"},
      {4, "GetUserData", R"({"Keys":["a"]})", "frame 4: the recording holds no request Client/GetUserData here (its next request is Client/GetUserData on frame 3)"},
  };
  for (auto& c : cases) {
    ReplayTransport replay(std::make_shared<engine::Recording>(engine::Recording::fromJson(saved)), [&] { return c.frame; });
    try {
      replay.send(call(c.operation, c.body), "T", [](Reply) {});
      ADD_FAILURE() << "accepted " << c.operation << " " << c.body;
    } catch (const ReplayMismatch& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // The frame is still 3, so the first send matches and uses up the only entry. The identical
  // second send then finds nothing and throws.
  ReplayTransport replay(std::make_shared<engine::Recording>(engine::Recording::fromJson(saved)), [&] { return frame; });
  replay.send(call("GetUserData", R"({"Keys":["a"]})"), "T", [](Reply) {});
  EXPECT_THROW(replay.send(call("GetUserData", R"({"Keys":["a"]})"), "T", [](Reply) {}), ReplayMismatch);
}

TEST(RecordedTransport, MalformedRecordingsAreRefused) {
  // Each text is valid JSON, so the refusal has to come from fromJson. The JSON library's own
  // exceptions do not derive from std::runtime_error, so one that escaped would fail the test.
  for (const char* text : {R"([])", R"({"version":2,"channels":{}})", R"({"version":1})",
                           R"({"version":1,"channels":{"backend.send":{}}})",
                           R"({"version":1,"channels":{"backend.send":[{"data":{}}]}})"})
    EXPECT_THROW(engine::Recording::fromJson(nlohmann::json::parse(text)), std::runtime_error) << text;
}

}  // namespace
}  // namespace korvel::backend

namespace korvel::backend {
namespace {

// The local service behind the recording: a login, a write with its ticket, a read back.
std::vector<std::string> serviceFlow(Transport& t, long long& frame) {
  std::vector<std::string> seen;
  std::string ticket;
  auto note = [&](Reply r) { seen.push_back(std::to_string(frame) + " " + std::to_string(r.httpCode()) + " " + r.body()); };
  // Replaces the fixed ticket from call() with the one the login returned. In a replay that value
  // comes from the recorded login answer.
  auto withTicket = [&](ServiceCall c) {
    c.sessionTicket = ticket;
    return c;
  };
  for (frame = 0; frame < 8; ++frame) {
    t.poll();
    if (frame == 0)
      t.send(call("LoginWithCustomID", R"({"CustomId":"rec-1","CreateAccount":true,"TitleId":"T"})"), "T", [&](Reply r) {
        // Passes a copy, because the reply is still needed below for the ticket.
        note(r);
        if (r.ok()) ticket = nlohmann::json::parse(r.data()).value("SessionTicket", "");
        t.send(withTicket(call("UpdateUserData", R"({"Data":{"level":"3"}})")), "T", note);
      });
    // Depends on the login having been answered by frame 4; until then the ticket is empty.
    if (frame == 4) t.send(withTicket(call("GetUserData", R"({"Keys":["level"]})")), "T", note);
  }
  return seen;
}

TEST(RecordedTransport, ALocalServiceRunReplaysWithoutTheService) {
  auto tape = std::make_shared<engine::Recording>();
  long long frame = 0;
  std::vector<std::string> live;
  {
    emulator::Options options;
    options.passwordIterations = 1;
    // Lives only in this block, so it is gone before the replay starts. The recorder is declared
    // after it and is therefore destroyed first.
    emulator::Service service(std::move(options));
    RecordingTransport recorder(std::make_shared<InProcessTransport>(service), tape, [&] { return frame; });
    live = serviceFlow(recorder, frame);
  }
  ASSERT_EQ(live.size(), 3u);
  EXPECT_NE(live[2].find(R"("level")"), std::string::npos) << live[2];
  ReplayTransport replay(std::make_shared<engine::Recording>(engine::Recording::fromJson(tape->toJson())),
                         [&] { return frame; });
  EXPECT_EQ(serviceFlow(replay, frame), live);
}

}  // namespace
}  // namespace korvel::backend
