/*
 * Tests the inspector, which lets a browser watch and steer a running scene over HTTP. The first
 * tests call its parts directly: hiding secrets, parsing breakpoints, turning values into JSON and
 * summarising network messages. The rest use a fixture where a second thread runs the frame loop
 * and calls the inspector before and after each frame, while the test thread sends commands by
 * POST and reads the published state. The run starts paused, so whatever a test sets up before its
 * first step, runTo or resume is in place for the first frame.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "korvel/runner/inspect.hpp"
#include "korvel/backend/records.hpp"
#include "korvel/engine/value.hpp"
#include "korvel/models/client_models.hpp"
#include "korvel/net/codec.hpp"
#include "korvel/net/protocol.hpp"
#include "support/json.hpp"
#include "support/scene.hpp"

namespace korvel::runner {
namespace {

using nlohmann::json;

TEST(InspectorRedaction, HidesSecretsAtAnyDepthAndKeepsTheRest) {
  const json in = korvel::testing::parseJson(R"({
    "Password": "hunter2", "SessionTicket": "T-1", "TitleId": "T1",
    "EntityToken": {"EntityToken": "E-1", "Entity": {"Id": "42", "Type": "title_player_account"}},
    "Keys": ["password", "a"], "Nested": [{"clientSecret": 7, "Name": "n"}],
    "TokenExpiration": "2027-01-05T00:00:00Z", "AndroidDeviceId": "d-1", "CustomId": "c-1", "pushToken": "p",
    "Tokens": 3, "Ticketing": "on"})");
  // Hiding goes by key, at any depth and whatever the value's type: the number under clientSecret
  // is replaced as well. The object under the outer EntityToken is entered and not blanked, so its
  // Entity stays readable while the inner EntityToken string is hidden.
  const json out = redactSecrets(in);
  EXPECT_EQ(out["Password"], "<hidden>");
  EXPECT_EQ(out["SessionTicket"], "<hidden>");
  EXPECT_EQ(out["EntityToken"]["EntityToken"], "<hidden>");
  EXPECT_EQ(out["EntityToken"]["Entity"]["Id"], "42");
  EXPECT_EQ(out["TitleId"], "T1");
  EXPECT_EQ(out["Keys"], in["Keys"]) << "values that merely say 'password' stay";
  EXPECT_EQ(out["Nested"][0]["clientSecret"], "<hidden>");
  EXPECT_EQ(out["Nested"][0]["Name"], "n");
  // By what the field is: the login's device identity and the push token are hidden, the token's
  // expiry date and names that only contain a secret's word are shown.
  EXPECT_EQ(out["AndroidDeviceId"], "<hidden>");
  EXPECT_EQ(out["CustomId"], "<hidden>");
  EXPECT_EQ(out["pushToken"], "<hidden>");
  EXPECT_EQ(out["TokenExpiration"], in["TokenExpiration"]);
  EXPECT_EQ(out["Tokens"], 3);
  EXPECT_EQ(out["Ticketing"], "on");
}

TEST(InspectorBreakpoints, ParseEveryKindAndRefuseBadOnesWithTheReason) {
  auto b = Breakpoint::parse("state:Flow/Join");
  EXPECT_EQ(b.kind, Breakpoint::Kind::State);
  EXPECT_EQ(b.machine, "Flow");
  EXPECT_EQ(b.name, "Join");
  // `<=` has to be taken as one operator; stopping at `<` would leave `=10.5`, which is no number.
  b = Breakpoint::parse("var:hp<=10.5");
  EXPECT_EQ(b.kind, Breakpoint::Kind::Variable);
  EXPECT_EQ(b.name, "hp");
  EXPECT_EQ(b.op, "<=");
  EXPECT_EQ(b.operand, 10.5);
  EXPECT_EQ(Breakpoint::parse("log:error").level, 2);
  EXPECT_EQ(Breakpoint::parse("net:Rpc").name, "Rpc");
  EXPECT_EQ(Breakpoint::parse("call-error").kind, Breakpoint::Kind::CallError);
  EXPECT_EQ(Breakpoint::parse("event:FINISHED").kind, Breakpoint::Kind::Event);
  // The refused texts cover empty parts, an operator without a number, a reversed operator, a
  // number too large for a double (1e999), a log level that cannot be broken on, a stray argument
  // and an unknown kind.
  for (const char* bad : {"", "state:", "state:F/", "var:", "var:hp<", "var:hp<x", "var:hp=<3", "var:hp<1e999",
                          "log:info", "net:", "call-error:x", "jump:A"})
    EXPECT_THROW(Breakpoint::parse(bad), std::invalid_argument) << bad;
}

TEST(InspectorValues, RecordsExpandToTheirFieldsWithSecretsHidden) {
  auto item = std::make_shared<backend::ItemInstance>();
  item->ItemId = "buggy";
  const engine::Value held(engine::ObjectRef(KorvelAssets::ClientModels::ItemInstance::create(item)));
  const json shown = readableValue(held, nullptr);
  EXPECT_EQ(shown["class"], "KorvelAssets.ClientModels.ItemInstance");
  EXPECT_EQ(shown["fields"]["ItemId"], "buggy");
  // Free-form JSON is shown by the same rule as in redactSecrets: the ticket is hidden by its key,
  // its expiry date shown.
  auto free = std::make_shared<backend::JsonValue>(
      backend::JsonValue::parse(R"({"SessionTicket": "T-1", "TokenExpiration": "2027-01-05T00:00:00Z"})"));
  const json body = readableValue(engine::Value(engine::ObjectRef(KorvelAssets::JsonObject::create(free))), nullptr);
  EXPECT_EQ(body["fields"]["SessionTicket"], "<hidden>");
  EXPECT_EQ(body["fields"]["TokenExpiration"], "2027-01-05T00:00:00Z");
  EXPECT_EQ(readableValue(engine::Value(3), nullptr), 3);
  EXPECT_EQ(readableValue(engine::Value(engine::ObjectRef()), nullptr), nullptr);
}

TEST(InspectorTraffic, SummarizesMessagesAndSurvivesBadBytes) {
  net::Bytes rpc;
  {
    // The writes follow the order in which the message is laid out: code, target, two integers,
    // method name, arguments. Of the integers the second, 7, shows up in the summary, as the view.
    net::Writer w(rpc);
    w.u8(static_cast<std::uint8_t>(net::proto::Op::Rpc));
    w.u8(static_cast<std::uint8_t>(net::NetworkTarget::Others));
    w.i32(0);
    w.i32(7);
    w.str("Fire");
    const engine::Value args[] = {engine::Value(std::string("bang"))};
    net::writeValues(w, args);
  }
  // The flag goes with the code table of the first byte: true for the Op values, false for the Ev
  // values used further down.
  auto out = summarizeMessage(true, rpc.data(), rpc.size());
  EXPECT_EQ(out.name, "Rpc");
  EXPECT_EQ(out.detail, R"(Fire("bang") to Others, view 7)");

  net::Bytes in;
  {
    net::Writer w(in);
    w.u8(static_cast<std::uint8_t>(net::proto::Ev::Rpc));
    w.i32(2);  // sender
    w.i32(1000);
    w.i32(7);
    w.str("Fire");
    net::writeValues(w, {});
  }
  out = summarizeMessage(false, in.data(), in.size());
  EXPECT_EQ(out.name, "Rpc");
  EXPECT_EQ(out.sender, 2);
  EXPECT_EQ(out.detail, "Fire(), view 7");

  // Every cut of the message, an unknown code and nothing at all: a name, never a fault.
  for (std::size_t n = 0; n < in.size(); ++n) EXPECT_FALSE(summarizeMessage(false, in.data(), n).name.empty());
  const std::uint8_t unknown[] = {0xEE, 1, 2};
  // 0xEE is 238: a code without a name is shown in decimal.
  EXPECT_EQ(summarizeMessage(true, unknown, 3).name, "code 238");
  EXPECT_EQ(summarizeMessage(true, nullptr, 0).name, "(empty)");
}

// A = a Wait of three frames, then B, which sets n to 7. The ticket is never shown.
const std::string kScene = R"({"name": "solo", "objects": [{"name": "A", "components": [{
  "type": "Fsm", "name": "F", "variables": [{"name": "n", "type": "int", "value": 1},
                                    {"name": "sessionTicket", "type": "string", "value": "T-secret"}],
  "startState": "A",
  "states": [
    {"name": "A", "actions": [{"type": "Wait", "time": 0.05}], "transitions": {"FINISHED": "B"}},
    {"name": "B", "actions": [{"type": "SetValue", "variable": {"var": "n"}, "value": 7},
                              {"type": "Log", "text": "in B"}]}
  ]}]}]})";

// The frame loop of fsmrun over one device, on its own thread, with the inspector's hooks.
class InspectorServer : public ::testing::Test {
 protected:
  // The order matters: the device is added before the server starts, the client needs the port
  // that is settled by then, and the loop thread comes last because it uses the inspector at once.
  // The loop ends after 40 frames, so a resumed run finishes by itself.
  void SetUp() override {
    ASSERT_TRUE(scene.notes.empty()) << scene.notes.front();
    scene.world.log.setSink([this](const engine::LogEntry& e) { inspector.onLog(0, e); });
    inspector.addDevice(scene.world, "solo.json");
    inspector.start();
    client = std::make_unique<httplib::Client>("127.0.0.1", inspector.port());
    loop = std::thread([this] {
      for (long long f = 0; f < 40; ++f) {
        // Holds the loop while the run is paused; the first call therefore waits for a command
        // from the test.
        inspector.beforeFrame(f);
        scene.step();
        if (onFrame) onFrame(f + 1);
        inspector.afterFrame(f + 1);
      }
      done = true;
    });
  }
  // A test that ends early leaves the loop waiting. It has to be released and joined, since
  // destroying a joinable std::thread ends the process. Tests that joined the loop themselves skip
  // this part.
  void TearDown() override {
    if (loop.joinable()) {
      post(R"({"command":"resume"})");
      loop.join();
    }
    inspector.finish();
  }

  // Sends a command with the run's token. -1 stands for no answer at all and cannot be confused
  // with an HTTP status.
  int post(const std::string& body, const std::string& type = "application/json") {
    auto r = client->Post("/api/control?token=" + inspector.token(), body, type.c_str());
    return r ? r->status : -1;
  }
  json state() { return korvel::testing::parseJson(inspector.stateJson()); }
  // Waits until the published state satisfies `ok` (the loop runs on its own thread).
  template <class F>
  json waitFor(F ok) {
    // Polls for about five seconds at most (500 times 10 ms). On timeout the latest state is
    // returned all the same, so the caller's checks fail with real values instead of the test
    // hanging.
    for (int i = 0; i < 500; ++i) {
      json s = state();
      if (ok(s)) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return state();
  }

  // Declared before the inspector and so destroyed after it, because the inspector is given this
  // scene's world.
  test::Scene scene{kScene, [] {
    engine::WorldOptions o;
    o.device.sceneName = "solo";
    return o;
  }()};
  Inspector inspector{Inspector::Options{.port = 0, .startPaused = true}};
  std::unique_ptr<httplib::Client> client;
  std::thread loop;
  std::atomic<bool> done{false};
  // Must be set while the run is still paused: the loop's thread reads it without a lock.
  std::function<void(long long framesDone)> onFrame;  // on the loop's thread, after each frame
};

TEST_F(InspectorServer, ServesThePageTheModelAndOnlyToItsOwnOrigin) {
  auto page = client->Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("fsmrun inspector"), std::string::npos);

  auto model = client->Get("/api/model");
  ASSERT_TRUE(model);
  json m = korvel::testing::parseJson(model->body);
  ASSERT_EQ(m["devices"].size(), 1u);
  EXPECT_EQ(m["devices"][0]["name"], "solo");
  const json& f = m["devices"][0]["fsms"][0];
  EXPECT_EQ(f["states"], json({"A", "B"}));
  EXPECT_EQ(f["variables"][0]["name"], "n");
  EXPECT_NE(f["svg"].get<std::string>().find("id=\"" + f["prefix"].get<std::string>() + "s1\""), std::string::npos);

  // Another name for this address (DNS rebinding) or another site's page is refused.
  auto rebound = client->Get("/api/state", {{"Host", "attacker.example:80"}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);
  // The token is the right one here, so the 403 comes from the Origin header alone.
  auto foreign = client->Post("/api/control?token=" + inspector.token(), {{"Origin", "http://attacker.example"}},
                              R"({"command":"step"})", "application/json");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  // Browsers let a page post text/plain to another site without a preflight request, which
  // application/json needs; hence the check of the type.
  EXPECT_EQ(post(R"({"command":"step"})", "text/plain"), 415) << "a form post cannot drive the run";
  // Another program of this machine knows the address but not the run's token.
  for (const std::string& path : {std::string("/api/control"), std::string("/api/control?token="), "/api/control?token=x" + inspector.token()}) {
    auto r = client->Post(path, R"({"command":"step"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403) << path;
  }
  EXPECT_NE(inspector.url().find("?token=" + inspector.token()), std::string::npos);
  EXPECT_GE(inspector.token().size(), 32u);
  EXPECT_FALSE(done);
  EXPECT_EQ(state()["frame"], 0) << "no refused command ran a frame";
}

TEST_F(InspectorServer, BadCommandsAreRefusedWithAReason) {
  // Texts that are not JSON, JSON that is not an object, unknown commands, and missing, mistyped
  // or out-of-range arguments. For speed, 9 and 0.1 are refused, whereas 0 and 0.25 are accepted
  // in the pace test.
  for (const char* body : {"not json", R"({"command": 3})", R"({"command": "jump"})", R"({"command": "runTo"})",
                           R"({"command": "runTo", "frame": -2})", R"([1])", R"({"command": "speed", "speed": 9})",
                           R"({"command": "speed", "speed": 0.1})", R"({"command": "speed"})",
                           R"({"command": "break", "breakpoint": "jump:A"})", R"({"command": "break"})"}) {
    auto r = client->Post("/api/control?token=" + inspector.token(), body, "application/json");
    ASSERT_TRUE(r) << body;
    EXPECT_EQ(r->status, 400) << body;
    EXPECT_TRUE(korvel::testing::parseJson(r->body).contains("error")) << body;
  }
}

TEST_F(InspectorServer, StepRunToAndResumeDriveTheFrameLoop) {
  json s = state();
  EXPECT_EQ(s["frame"], 0);
  EXPECT_TRUE(s["paused"]);
  EXPECT_TRUE(s["devices"][0]["fsms"][0].is_null()) << "not started before the first frame";

  ASSERT_EQ(post(R"({"command":"step"})"), 200);
  s = waitFor([](const json& s) { return s["frame"] == 1; });
  ASSERT_EQ(s["frame"], 1);
  EXPECT_TRUE(s["paused"]);
  // `active` is an index into the model's state list, 0 for A and 1 for B; `variables` likewise
  // follows the model's order.
  EXPECT_EQ(s["devices"][0]["fsms"][0]["active"], 0);
  EXPECT_EQ(s["devices"][0]["fsms"][0]["variables"], json({1, "<hidden>"}));

  ASSERT_EQ(post(R"({"command":"runTo","frame":10})"), 200);
  s = waitFor([](const json& s) { return s["frame"] == 10 && s["paused"] == true; });
  ASSERT_EQ(s["frame"], 10);
  const json& f = s["devices"][0]["fsms"][0];
  EXPECT_EQ(f["active"], 1);
  EXPECT_EQ(f["previous"], 0);
  EXPECT_EQ(f["lastEvent"], "FINISHED");
  EXPECT_EQ(f["lastEdge"], "e0_0");
  EXPECT_EQ(f["variables"], json({7, "<hidden>"}));
  EXPECT_EQ(post(R"({"command":"runTo","frame":4})"), 200) << "a frame already passed just pauses";

  // The log line of B arrived as an entry, with its frame and device.
  std::uint64_t next = 0;
  // `next` receives the position to continue from. Asking again from there gives an empty array,
  // as the paused run has logged nothing since.
  json entries = korvel::testing::parseJson(inspector.entriesJson(0, &next));
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back()["kind"], "log");
  EXPECT_EQ(entries.back()["text"], "in B");
  EXPECT_EQ(entries.back()["device"], 0);
  EXPECT_EQ(korvel::testing::parseJson(inspector.entriesJson(next)), json::array());

  ASSERT_EQ(post(R"({"command":"resume"})"), 200);
  loop.join();
  EXPECT_TRUE(done);
}

TEST_F(InspectorServer, BodiesAndStreamsAreBounded) {
  // A body past the bound is refused without being held; the run takes commands afterwards.
  auto big = client->Post("/api/control?token=" + inspector.token(), std::string(Inspector::kMaxRequestBytes + 1, ' '),
                          "application/json");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);

  // Open pages beyond the bound are told so; the page itself is still served meanwhile.
  std::vector<std::unique_ptr<httplib::Client>> pages;
  std::vector<std::thread> readers;
  std::atomic<int> opened{0};
  for (int i = 0; i < Inspector::kMaxStreams; ++i) {
    pages.push_back(std::make_unique<httplib::Client>("127.0.0.1", inspector.port()));
    readers.emplace_back([&, c = pages.back().get()] {
      c->Get("/api/stream", [&](const char*, std::size_t) {
        ++opened;
        return false;  // one message is enough; the stream then ends
      });
    });
  }
  for (int i = 0; i < 500 && opened < Inspector::kMaxStreams; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (auto& t : readers) t.join();
  EXPECT_EQ(opened.load(), Inspector::kMaxStreams);
  auto page = client->Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(post(R"({"command":"step"})"), 200);

  // Clients that connect and say nothing hold a thread each only until they are dropped: the
  // page is served again soon after, and the run takes commands.
  std::vector<int> silent;
  for (int i = 0; i < 16; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(inspector.port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The system completes the connection from the listen queue, so this can succeed even when no
    // server thread is free to accept it.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    silent.push_back(fd);
  }
  httplib::Client later("127.0.0.1", inspector.port());
  later.set_read_timeout(10, 0);
  auto served = later.Get("/");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  // Closed only now: the page above had to be served while these clients were still connected.
  for (int fd : silent) ::close(fd);
}

TEST_F(InspectorServer, BreakpointsPauseTheRunOnTheFrameItHappensAndSayWhy) {
  ASSERT_EQ(post(R"({"command":"break","breakpoint":"state:F/B"})"), 200);
  ASSERT_EQ(post(R"({"command":"resume"})"), 200);
  // Checking `paused` alone would match the pause the run starts with; `stoppedAt` stays null
  // until a breakpoint hits.
  json s = waitFor([](const json& s) { return s["paused"] == true && !s["stoppedAt"].is_null(); });
  // B is entered on frame 4 (as runTo shows above), and the run stops right after it.
  EXPECT_EQ(s["frame"], 4);
  EXPECT_EQ(s["stoppedAt"]["frame"], 4);
  EXPECT_EQ(s["devices"][0]["fsms"][0]["active"], 1);
  EXPECT_EQ(s["stoppedAt"]["breakpoint"], "state:F/B");
  EXPECT_EQ(s["stoppedAt"]["machine"], "F");
  EXPECT_EQ(s["stoppedAt"]["deviceName"], "solo");
  EXPECT_EQ(s["breakpoints"], json({"state:F/B"}));

  // The run goes on from where it stopped, without the breakpoint.
  ASSERT_EQ(post(R"({"command":"unbreak","breakpoint":"state:F/B"})"), 200);
  ASSERT_EQ(post(R"({"command":"resume"})"), 200);
  loop.join();
  EXPECT_TRUE(done);
}

TEST_F(InspectorServer, AVariableBreakpointPausesWhenTheValueComesToMeetItsCondition) {
  // n goes from 1 to 7 when B is entered, so `n>5` turns from false to true on frame 4. The stop
  // belongs to that change: n stays 7 for the remaining frames, and a stop on each of them would
  // leave the join below waiting.
  ASSERT_EQ(post(R"({"command":"break","breakpoint":"var:n>5"})"), 200);
  ASSERT_EQ(post(R"({"command":"resume"})"), 200);
  const json s = waitFor([](const json& s) { return s["paused"] == true && !s["stoppedAt"].is_null(); });
  EXPECT_EQ(s["frame"], 4);
  EXPECT_EQ(s["stoppedAt"]["detail"], "n = 7");
  EXPECT_EQ(s["devices"][0]["fsms"][0]["variables"][0], 7);
  // Still met afterwards: no further stop.
  ASSERT_EQ(post(R"({"command":"resume"})"), 200);
  loop.join();
  EXPECT_TRUE(done);
}

TEST_F(InspectorServer, APaceKeepsFramesToTheClockAndTheSpeedCanChange) {
  ASSERT_EQ(post(R"({"command":"speed","speed":0.25})"), 200);
  ASSERT_EQ(post(R"({"command":"resume"})"), 200);
  // At a quarter of 60 fps, 15 frames a second: after 200 ms at most a few frames have run.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long long slow = state()["frame"].get<long long>();
  // 200 ms at 15 frames a second is 3 frames; the bound of 6 leaves room for a slow machine.
  // Without the pace all 40 could have run by now.
  EXPECT_LE(slow, 6);
  EXPECT_EQ(state()["speed"], 0.25);
  // At the old pace the remaining frames would take over two seconds; the change has to reach a
  // run already under way.
  ASSERT_EQ(post(R"({"command":"speed","speed":0})"), 200);
  loop.join();
  EXPECT_TRUE(done);
}

TEST_F(InspectorServer, TextThatIsNotUtf8StillMakesValidJson) {
  // The bytes 0xFF and 0xFE occur nowhere in UTF-8, and nlohmann's dump throws on such text by
  // default. The last check covers just the part before them, leaving open what replaces them.
  scene.world.log.info("bad \xff\xfe byte");
  const json entries = korvel::testing::tryParseJson(inspector.entriesJson(0));
  ASSERT_FALSE(entries.is_discarded());
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back()["text"].get<std::string>().substr(0, 4), "bad ");
}

TEST_F(InspectorServer, MachinesThatAppearLaterJoinTheModelAndGoneOnesFade) {
  // Runs on the loop's thread between a step and afterFrame, so the world is changed while no
  // frame is running. The clone appears after frame 2 and the original goes after frame 4, both
  // before the pause at 6.
  onFrame = [this](long long framesDone) {
    if (framesDone == 2) scene.world.instantiate(*scene.world.find("A"));
    if (framesDone == 4) scene.world.destroy(*scene.world.find("A"));
  };
  const json before = korvel::testing::parseJson(inspector.modelJson());
  ASSERT_EQ(before["devices"][0]["fsms"].size(), 1u);
  ASSERT_EQ(post(R"({"command":"runTo","frame":6})"), 200);
  const json s = waitFor([](const json& s) { return s["frame"] == 6 && s["paused"] == true; });
  ASSERT_EQ(s["frame"], 6);
  const json m = korvel::testing::parseJson(inspector.modelJson());
  EXPECT_GT(m["version"].get<int>(), before["version"].get<int>());
  EXPECT_EQ(s["model"], m["version"]) << "the state names the model it indexes into";
  const json& fsms = m["devices"][0]["fsms"];
  // The destroyed machine keeps slot 0, so indices into the model stay valid; the clone is added
  // behind it, with the prefix d0m1_ for device 0, machine 1.
  ASSERT_EQ(fsms.size(), 2u);
  EXPECT_EQ(fsms[1]["object"], "A(Clone)");
  EXPECT_NE(fsms[1]["svg"].get<std::string>().find("id=\"d0m1_s0\""), std::string::npos);
  ASSERT_EQ(s["devices"][0]["fsms"].size(), 2u);
  EXPECT_TRUE(s["devices"][0]["fsms"][0].is_null()) << "the original is gone";
  EXPECT_EQ(s["devices"][0]["fsms"][1]["variables"][1], "<hidden>");
}

TEST_F(InspectorServer, TheStreamSendsTheStateAndEndsWithTheRun) {
  std::mutex m;
  std::string received;
  std::thread reader([&] {
    httplib::Client c("127.0.0.1", inspector.port());
    c.set_read_timeout(20, 0);
    c.Get("/api/stream", [&](const char* data, std::size_t n) {
      std::lock_guard lock(m);
      received.append(data, n);
      return true;
    });
  });
  // The stream opens with the current state; then the run goes on to its end.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(m);
      if (!received.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(post(R"({"command":"resume"})"), 200);
  loop.join();
  inspector.finish();  // must not wait for the open stream
  // The reader returns once the stream ends, so it is joined after finish(), and `received` can
  // then be read without the lock. TearDown calls finish() again, so a second call has to be
  // allowed.
  reader.join();
  EXPECT_NE(received.find("data: {\"state\":{"), std::string::npos);
  EXPECT_NE(received.find("event: end"), std::string::npos);
  EXPECT_NE(received.find("\"ended\":true"), std::string::npos);
}

}  // namespace
}  // namespace korvel::runner
