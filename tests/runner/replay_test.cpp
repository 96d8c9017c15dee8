#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvel/runner/record.hpp"
#include "korvel/runner/run.hpp"
#include "support/catalogue.hpp"

namespace korvel::runner {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A login against the in-process service: nothing a replay could answer without the recording.
const std::string kReplayedScene = R"({"name": "replayed", "objects": [{"name": "Backend", "components": [
  {"type": "Fsm", "name": "Login", "states": [
    {"name": "Login", "actions": [
      {"type": "TARQActionsClientLoginWithAndroidID", "titleID": "KRV1", "createAccount": true, "log": true,
       "newAccount": "NEW", "existingAccount": "EXISTING", "errorEvent": "FAILED"}],
     "transitions": {"NEW": "Done", "EXISTING": "Done", "FAILED": "Done"}},
    {"name": "Done", "actions": [{"type": "Quit"}]}]}]}]})";

class ReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("korvel-replay-test-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    write(doc(), kReplayedScene);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string doc() const { return (dir / "scene.json").string(); }
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Runs (recording) or replays, returning what it printed.
  std::string record(const std::string& name, std::vector<std::string> others = {}, long long frames = -1) {
    RunOptions o;
    o.scenes = {doc()};
    o.extraDevices = std::move(others);
    o.frames = frames;
    o.dataRoot = (dir / "data").string();
    o.dumpFile = (dir / (name + ".dump")).string();
    o.recordFile = (dir / (name + ".rec")).string();
    ::testing::internal::CaptureStdout();
    const int rc = run(testing::catalogue(), o);
    auto out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0) << out;
    return out;
  }
  std::string replayed(const std::string& name) {
    ::testing::internal::CaptureStdout();
    int rc = -1;
    try {
      rc = replay(testing::catalogue(), (dir / (name + ".rec")).string(), (dir / (name + ".replay.dump")).string());
    } catch (...) {
      ::testing::internal::GetCapturedStdout();
      throw;
    }
    auto out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0) << out;
    return out;
  }

  fs::path dir;
};

TEST_F(ReplayTest, ReplayPrintsAndDumpsWhatTheRunDidWithItsStoredDataAsItWas) {
  // The first run found no stored data; its replay starts from none either, whatever the
  // device's folder holds by then.
  const auto first = record("first");
  ASSERT_NE(first.find("This is a new account!"), std::string::npos) << first;
  fs::create_directories(dir / "data" / "replayed");
  write(dir / "data" / "replayed" / "prefs.json", R"({"seen": {"type": "int", "value": 1}})");
  EXPECT_EQ(replayed("first"), first);
  EXPECT_EQ(read(dir / "first.replay.dump"), read(dir / "first.dump"));

  const auto rec = json::parse(read(dir / "first.rec"));
  EXPECT_EQ(rec["version"], 1);
  EXPECT_EQ(rec["run"]["fps"], 60.0);
  ASSERT_EQ(rec["devices"].size(), 1u);
  EXPECT_EQ(rec["devices"][0]["document"], doc());
  EXPECT_TRUE(rec["devices"][0]["data"].empty());
  // Request bodies are kept as digests only.
  EXPECT_EQ(read(dir / "first.rec").find("AndroidDeviceId\\\""), std::string::npos);

  // The stored data the second run started from travels in its recording; the replay does not
  // read (or write) the device's real folder.
  record("second");
  const auto rec2 = json::parse(read(dir / "second.rec"));
  EXPECT_TRUE(rec2["devices"][0]["data"].contains("prefs.json"));
  write(dir / "data" / "replayed" / "prefs.json", "{}");
  replayed("second");
  EXPECT_EQ(read(dir / "second.replay.dump"), read(dir / "second.dump"));
  EXPECT_EQ(read(dir / "data" / "replayed" / "prefs.json"), "{}");
}

TEST_F(ReplayTest, AChangedDocumentStopsTheReplayNamingTheFrameAndTheRequest) {
  record("run");
  auto changed = kReplayedScene;
  changed.replace(changed.find("\"createAccount\": true"), 21, "\"createAccount\": false");
  write(doc(), changed);
  try {
    replayed("run");
    FAIL() << "the replay went on";
  } catch (const engine::ReplayMismatch& e) {
    EXPECT_STREQ(e.what(),
                 "frame 1: the recording holds no request Client/LoginWithAndroidDeviceID with this body here (its next "
                 "request is Client/LoginWithAndroidDeviceID on frame 1)");
  }
}

// Scripted input is checked by frame as well as by keys: the same key pressed a frame later is
// not what was recorded.
TEST_F(ReplayTest, ScriptedInputMovedToAnotherFrameStopsTheReplay) {
  const std::string scene = R"({"name": "keys", "objects": [{"name": "A"}],
    "input": [{"frame": 5, "keysDown": ["space"]}, {"frame": 6, "keysUp": ["space"]}]})";
  write(doc(), scene);
  record("keys", {}, 10);
  EXPECT_NO_THROW(replayed("keys"));
  auto moved = scene;
  moved.replace(moved.find("\"frame\": 5"), 10, "\"frame\": 4");
  write(doc(), moved);
  try {
    replayed("keys");
    FAIL() << "the replay went on";
  } catch (const engine::ReplayMismatch& e) {
    EXPECT_EQ(std::string(e.what()).rfind("frame 4: the recording holds no scripted input ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("on frame 5)"), std::string::npos) << e.what();
  }
}

TEST_F(ReplayTest, ADeviceThatSendsOtherNetworkMessagesStopsTheReplayNamingTheFrame) {
  const std::string examples = std::string(KORVEL_SOURCE_DIR) + "/examples/";
  write(doc(), read(examples + "net_alice.json"));
  const auto ran = record("net", {examples + "net_bob.json"}, 60);
  EXPECT_EQ(replayed("net"), ran);  // the other device's messages come from the recording alone

  auto changed = read(doc());
  ASSERT_NE(changed.find("bang"), std::string::npos);
  changed.replace(changed.find("bang"), 4, "boom");
  write(doc(), changed);
  try {
    replayed("net");
    FAIL() << "the replay went on";
  } catch (const engine::ReplayMismatch& e) {
    EXPECT_NE(std::string(e.what()).find(": the recording holds no network message Rpc of "), std::string::npos)
        << e.what();
    EXPECT_EQ(std::string(e.what()).rfind("frame ", 0), 0u) << e.what();
  }
}

TEST_F(ReplayTest, AFileThatIsNotARecordingIsRefusedWithItsReason) {
  const fs::path file = dir / "bad.rec";
  struct Case {
    std::string text, message;
  } cases[] = {
      {"not json", "is not JSON"},
      {R"({"version": 2, "run": {}, "devices": []})", "not a run recording of version 1"},
      {R"({"version": 1, "run": {"fps": 60, "frames": 5}, "devices": []})", "lacks its run settings or its devices"},
      {R"({"version": 1, "run": {"fps": 60, "frames": 5}, "devices": [{"document": "x.json"}]})", "malformed"},
      {R"({"version": 1, "run": {"fps": 0, "frames": 5}, "devices": [{"document": "x.json", "digest": "",
          "recording": {"version": 1, "channels": {}}}]})", "frame rate"},
  };
  for (auto& c : cases) {
    write(file, c.text);
    try {
      replay(testing::catalogue(), file.string(), "");
      ADD_FAILURE() << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST_F(ReplayTest, ARecordedDataFileOutsideItsFolderIsRefused) {
  record("run");
  auto rec = json::parse(read(dir / "run.rec"));
  rec["devices"][0]["data"]["../../escaped"] = engine::toBase64("x");
  write(dir / "run.rec", rec.dump());
  EXPECT_THROW(replayed("run"), std::runtime_error);
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "escaped"));
}

}  // namespace
}  // namespace korvel::runner
