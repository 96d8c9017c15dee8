/*
 * Records runs of small scenes, replays them, and compares the printed output, the dumps and the
 * stored data. The fixture gives each test a folder with its own scene.json: record() leaves
 * NAME.rec and NAME.dump there, and replayed() reads NAME.rec and writes NAME.replay.dump, so it
 * needs a recording of the same name first. Tests then alter the document, the recording or the
 * stored data and check that the replay is either unaffected or stops with a message giving the
 * reason. Output is taken through gtest's stdout capture, which cannot be nested, so one capture
 * must end before the next begins.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include <httplib.h>

#include <chrono>
#include <thread>

#include "korvel/runner/inspect.hpp"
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
    // The process id and the test's name keep apart tests that run at the same time in several
    // processes.
    dir = fs::temp_directory_path() / ("korvel-replay-test-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process that died may have left a folder under the same id, and its stored data would
    // change what a first run finds.
    fs::remove_all(dir);
    fs::create_directories(dir);
    write(doc(), kReplayedScene);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string doc() const { return (dir / "scene.json").string(); }
  // Binary mode keeps the bytes as given, which the digest and byte for byte comparisons rely on.
  // The unnamed stream closes the file at the end of the statement.
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  // A file that cannot be opened comes back as an empty string, without an error.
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
    // The login scene keeps the default of -1 because it ends itself through Quit; the keys scene
    // has no such action and passes a frame count instead.
    o.frames = frames;
    o.dataRoot = (dir / "data").string();
    o.dumpFile = (dir / (name + ".dump")).string();
    o.recordFile = (dir / (name + ".rec")).string();
    ::testing::internal::CaptureStdout();
    const int rc = run(testing::catalogue(), o);
    auto out = ::testing::internal::GetCapturedStdout();
    // ASSERT_EQ would not compile here: on failure it returns without a value, and this function
    // returns a string.
    EXPECT_EQ(rc, 0) << out;
    return out;
  }
  // Leaves filesOnDisk false to replay the document copies inside the recording; true takes the
  // documents from disk again, which is how a test tries a changed one.
  std::string replayed(const std::string& name, bool filesOnDisk = false) {
    ::testing::internal::CaptureStdout();
    int rc = -1;
    // Several tests expect replay() to throw. Ending the capture before passing the exception on
    // gives stdout back and lets the next call start a capture of its own.
    try {
      rc = replay(testing::catalogue(), (dir / (name + ".rec")).string(),
                  ReplayOptions{.dumpFile = (dir / (name + ".replay.dump")).string(), .filesOnDisk = filesOnDisk});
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
  EXPECT_EQ(rec["version"], 2);
  EXPECT_EQ(rec["run"]["fps"], 60.0);
  ASSERT_EQ(rec["devices"].size(), 1u);
  EXPECT_EQ(rec["devices"][0]["document"], doc());
  EXPECT_EQ(rec["devices"][0]["source"], "scene.json");
  // "files" is keyed by the device's "source" and holds base64, so decoding the entry must give
  // the scene back byte for byte.
  EXPECT_EQ(engine::fromBase64(rec["files"]["scene.json"].get<std::string>()), kReplayedScene);
  EXPECT_TRUE(rec["devices"][0]["data"].empty());
  // Request bodies are kept as digests only.
  EXPECT_EQ(read(dir / "first.rec").find("AndroidDeviceId\\\""), std::string::npos);

  // The stored data the second run started from travels in its recording; the replay does not
  // read (or write) the device's real folder.
  record("second");
  const auto rec2 = json::parse(read(dir / "second.rec"));
  EXPECT_TRUE(rec2["devices"][0]["data"].contains("prefs.json"));
  // Serves both checks below: a replay that read this folder would start from other data than the
  // run did, and one that wrote to it would not leave "{}" behind.
  write(dir / "data" / "replayed" / "prefs.json", "{}");
  replayed("second");
  EXPECT_EQ(read(dir / "second.replay.dump"), read(dir / "second.dump"));
  EXPECT_EQ(read(dir / "data" / "replayed" / "prefs.json"), "{}");
}

TEST_F(ReplayTest, AChangedDocumentStopsTheReplayNamingTheFrameAndTheRequest) {
  record("run");
  auto changed = kReplayedScene;
  // 21 is the length of "createAccount": true with its quotes, so exactly that pair is swapped and
  // the document stays valid JSON. Were the text not found, replace() would throw
  // std::out_of_range.
  changed.replace(changed.find("\"createAccount\": true"), 21, "\"createAccount\": false");
  write(doc(), changed);
  // The recording's own copy replays as ever; the changed one is tried on request.
  replayed("run");
  try {
    // The flag is part of the login request's body, so the very first request, on frame 1, no
    // longer matches the recorded one.
    replayed("run", true);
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
  // Replaces the 10 characters of "frame": 5, its first occurrence only. The press moves to frame
  // 4 and the release stays on frame 6.
  moved.replace(moved.find("\"frame\": 5"), 10, "\"frame\": 4");
  write(doc(), moved);
  try {
    replayed("keys", true);
    FAIL() << "the replay went on";
  } catch (const engine::ReplayMismatch& e) {
    // rfind() with position 0 can match only at the start, so this is a prefix test. The message
    // opens with frame 4, where the moved key turns up, and goes on to name frame 5, where the
    // recording has it.
    EXPECT_EQ(std::string(e.what()).rfind("frame 4: the recording holds no scripted input ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("on frame 5)"), std::string::npos) << e.what();
  }
}

TEST_F(ReplayTest, ADeviceThatSendsOtherNetworkMessagesStopsTheReplayNamingTheFrame) {
  const std::string examples = std::string(KORVEL_SOURCE_DIR) + "/examples/";
  // Alice's document takes the place of scene.json, so she is the first device and the one whose
  // document is edited below; Bob joins as an extra device.
  write(doc(), read(examples + "net_alice.json"));
  const auto ran = record("net", {examples + "net_bob.json"}, 60);
  EXPECT_EQ(replayed("net"), ran);  // the other device's messages come from the recording alone

  auto changed = read(doc());
  ASSERT_NE(changed.find("bang"), std::string::npos);
  // Only the first "bang" is replaced, by a word of the same length, so the message still goes out
  // but with other contents than the recorded one.
  changed.replace(changed.find("bang"), 4, "boom");
  write(doc(), changed);
  try {
    replayed("net", true);
    FAIL() << "the replay went on";
  } catch (const engine::ReplayMismatch& e) {
    EXPECT_NE(std::string(e.what()).find(": the recording holds no network message Rpc of "), std::string::npos)
        << e.what();
    // The frame's number is left open, as it depends on the example documents; the message only
    // has to begin by naming one.
    EXPECT_EQ(std::string(e.what()).rfind("frame ", 0), 0u) << e.what();
  }
}

TEST_F(ReplayTest, AFileThatIsNotARecordingIsRefusedWithItsReason) {
  const fs::path file = dir / "bad.rec";
  // The message is matched as a substring, so the rest of the wording may vary. The frames cases
  // show two ways to miss the range: 1e300 is far beyond integer types, while 99999999 is a plain
  // whole number above the limit of 36000, and both get the same refusal.
  struct Case {
    std::string text, message;
  } cases[] = {
      {"not json", "is not JSON"},
      {R"({"version": 3, "run": {}, "devices": []})", "not a run recording of version 1 or 2 (it is of version 3"},
      {R"({"version": 2, "run": {"fps": 60, "frames": 5}, "devices": [{"document": "x.json", "digest": ""}]})",
       "lacks the files of its run"},
      {R"({"version": 2, "run": {"fps": 60, "frames": 5}, "files": {}, "devices": [{"document": "x.json",
          "source": "x.json", "digest": "", "recording": {"version": 1, "channels": {}}}]})",
       "lacks the document x.json"},
      // Numbers a replay would convert without looking.
      {R"({"version": 1, "run": {"fps": 60, "frames": 1e300}, "devices": [{"document": "x.json", "digest": "",
          "recording": {"version": 1, "channels": {}}}]})", "\"frames\" is not a whole number from -1 to 36000"},
      {R"({"version": 1, "run": {"fps": 60, "frames": 99999999}, "devices": [{"document": "x.json", "digest": "",
          "recording": {"version": 1, "channels": {}}}]})", "\"frames\" is not a whole number"},
      {R"({"version": 1, "run": {"fps": 60, "frames": 5}, "devices": [{"document": "x.json", "digest": "",
          "recording": {"version": 1, "channels": {"input": [{"frame": -3, "data": {}}]}}}]})",
       "\"frame\" is not a whole number"},
      // Version 1 named its documents only; one that is not a regular file is not read.
      {R"({"version": 1, "run": {"fps": 60, "frames": 5}, "devices": [{"document": "/nonexistent/x.json", "digest": "",
          "recording": {"version": 1, "channels": {}}}]})", "do not hold their documents"},
      {R"({"version": 1, "run": {"fps": 60, "frames": 5}, "devices": [{"document": "/dev/zero", "digest": "",
          "recording": {"version": 1, "channels": {}}}]})", "/dev/zero is not there"},
      {R"({"version": 1, "run": {"fps": 60, "frames": 5}, "devices": []})", "lacks its run settings or its devices"},
      {R"({"version": 1, "run": {"fps": 60, "frames": 5}, "devices": [{"document": "x.json"}]})", "malformed"},
      {R"({"version": 1, "run": {"fps": 0, "frames": 5}, "devices": [{"document": "x.json", "digest": "",
          "recording": {"version": 1, "channels": {}}}]})", "frame rate"},
  };
  // Here the recording itself is a device that never ends, so reading it whole would not return;
  // it has to be refused first.
  EXPECT_THROW(replay(testing::catalogue(), "/dev/zero", ""), std::runtime_error);
  for (auto& c : cases) {
    // Each case overwrites the same bad.rec, so only the text under test is there when replay()
    // opens it.
    write(file, c.text);
    try {
      replay(testing::catalogue(), file.string(), "");
      ADD_FAILURE() << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST_F(ReplayTest, ARecordingReplaysFromAnotherFolderAfterItsDocumentsAndContentAreGone) {
  // The documents, their content folder and the title file are copied somewhere of their own,
  // recorded from there and deleted; the recording alone replays the run.
  const fs::path examples = fs::path(KORVEL_SOURCE_DIR) / "examples";
  const fs::path src = dir / "src";
  fs::create_directories(src / "examples" / "content");
  fs::copy(examples / "content.json", src / "examples" / "content.json");
  fs::copy(examples / "content" / "demo", src / "examples" / "content" / "demo", fs::copy_options::recursive);
  fs::copy(examples / "net_alice.json", src / "examples" / "net_alice.json");
  write(src / "title.json", read(examples / "title.json"));
  // Named as a user names them, from the folder they are in: the paths the documents see (the
  // icon's location) read the same in the replay.
  RunOptions o;
  o.scenes = {"examples/content.json"};
  o.extraDevices = {"examples/net_alice.json"};
  o.titleFile = "title.json";
  o.frames = 90;
  // These are full paths outside src, so neither the change of working folder nor the removal of
  // src touches them.
  o.dataRoot = (dir / "data").string();
  o.dumpFile = (dir / "moved.dump").string();
  o.recordFile = (dir / "moved.rec").string();
  const auto before = fs::current_path();
  fs::current_path(src);
  ::testing::internal::CaptureStdout();
  const int rc = run(testing::catalogue(), o);
  const auto ran = ::testing::internal::GetCapturedStdout();
  // The working folder belongs to the whole process. It is put back before the ASSERTs below,
  // which leave the test on failure and would otherwise strand later tests in a folder that
  // TearDown deletes.
  fs::current_path(before);
  ASSERT_EQ(rc, 0) << ran;
  ASSERT_NE(ran.find("texts in Russian"), std::string::npos) << ran;  // the content was read
  ASSERT_NE(ran.find("kept at examples/content/demo/icon.png"), std::string::npos) << ran;

  fs::remove_all(src);
  EXPECT_EQ(replayed("moved"), ran);
  EXPECT_EQ(read(dir / "moved.replay.dump"), read(dir / "moved.dump"));
  const auto rec = json::parse(read(dir / "moved.rec"));
  EXPECT_EQ(rec["devices"][0]["source"], "examples/content.json");
  EXPECT_EQ(rec["titleFile"], "title.json");
  EXPECT_EQ(rec["workingFolder"], ".");
  // The replay has to leave the working folder as it found it, even though the relative paths in
  // its output read as they did from src.
  EXPECT_EQ(fs::current_path(), before);
  EXPECT_TRUE(rec["files"].contains("examples/content/demo/catalog.json"));

  // A damaged copy is named, not replayed; without the recording's copy the replay says where
  // it looked.
  auto damaged = rec;
  // The replacement is valid base64 and valid JSON, so only the comparison with the document's
  // recorded digest can catch it.
  damaged["files"]["examples/content.json"] = engine::toBase64("{}");
  write(dir / "moved.rec", damaged.dump());
  try {
    replayed("moved");
    ADD_FAILURE() << "a damaged recording replayed";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("does not match its digest"), std::string::npos) << e.what();
  }
  // Puts the undamaged recording back, so the failure below can come only from the files missing
  // on disk.
  write(dir / "moved.rec", rec.dump());
  try {
    replayed("moved", true);
    ADD_FAILURE() << "replayed from files that are gone";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("content.json is not there"), std::string::npos) << e.what();
  }
}

TEST_F(ReplayTest, ARecordedAnswerCodeOutOfRangeStopsTheReplayWithItsReason) {
  record("run");
  auto rec = json::parse(read(dir / "run.rec"));
  // A reference into rec, so the change made through it is part of what rec.dump() writes.
  auto& answers = rec["devices"][0]["recording"]["channels"]["backend.answer"];
  // On a json that is not const, operator[] adds what is missing instead of failing. A channel
  // that was not recorded would come out as null, which counts as empty and stops the test here.
  ASSERT_FALSE(answers.empty());
  // 1e300 is a valid JSON number that fits no integer type. Converting it unchecked is undefined
  // in C++, so the range has to be tested on the number as it was read.
  answers[0]["data"]["code"] = 1e300;
  write(dir / "run.rec", rec.dump());
  ::testing::internal::CaptureStdout();
  try {
    replay(testing::catalogue(), (dir / "run.rec").string(), "");
    ADD_FAILURE() << "replayed an answer code of 1e300";
  } catch (const engine::ReplayMismatch& e) {
    EXPECT_NE(std::string(e.what()).find("\"code\" is not a whole number from 0 to 999"), std::string::npos) << e.what();
  }
  ::testing::internal::GetCapturedStdout();
}

TEST_F(ReplayTest, AnEditFromTheInspectorIsAnInputTheReplayMakesAgain) {
  write(doc(), R"({"name": "edited", "objects": [{"name": "A", "components": [{"type": "Fsm", "name": "F",
    "variables": [{"name": "n", "type": "string", "value": "one"}],
    "states": [
      {"name": "Wait", "actions": [{"type": "Wait", "time": 0.1}], "transitions": {"FINISHED": "Tell"}},
      {"name": "Tell", "actions": [{"type": "Log", "text": {"var": "n"}}, {"type": "Quit"}]}]}]}]})");
  // Port 0 lets the system pick a free port, which port() gives once the server is up. Starting
  // paused keeps the scene from finishing before the first command arrives.
  auto inspector = std::make_shared<Inspector>(Inspector::Options{.port = 0, .startPaused = true});
  RunOptions o;
  o.scenes = {doc()};
  o.dataRoot = (dir / "data").string();
  o.dumpFile = (dir / "edited.dump").string();
  o.recordFile = (dir / "edited.rec").string();
  o.inspector = inspector;
  int rc = -1;
  ::testing::internal::CaptureStdout();
  std::string failed;
  // run() blocks until the scene quits, so it gets a thread of its own while this one plays the
  // part of the browser page. An exception leaving a thread's function would end the program, so
  // its text is kept for the ASSERT below.
  std::thread loop([&] {
    try {
      rc = run(testing::catalogue(), o);
    } catch (const std::exception& e) {
      failed = e.what();
    }
  });
  // Waits for the server for at most 500 times 5 ms, that is 2.5 seconds.
  for (int i = 0; i < 500 && inspector->port() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  httplib::Client page("127.0.0.1", inspector->port());
  auto post = [&](const std::string& body) {
    // A request that got no answer gives -1, which fails the comparison with the expected status
    // instead of dereferencing an empty result.
    auto r = page.Post("/api/control?token=" + inspector->token(), body, "application/json");
    return r ? r->status : -1;
  };
  // The Wait action takes 0.1 s, about 6 frames at 60 a second. On frame 2 the machine is still
  // waiting, so the edit comes in before Tell logs the variable.
  EXPECT_EQ(post(R"({"command":"runTo","frame":2})"), 200);
  for (int i = 0; i < 500 && !inspector->paused(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(post(R"({"command":"set","device":0,"machine":0,"variable":"n","value":"five"})"), 200);
  // Names neither a variable nor a value, so it is answered with 400; the count of recorded edits
  // below shows that it left no trace.
  EXPECT_EQ(post(R"({"command":"set","device":0,"machine":0})"), 400);
  EXPECT_EQ(post(R"({"command":"resume"})"), 200);
  // rc and failed are written by the other thread and may be read only after this join, which also
  // makes sure that all its output has been captured.
  loop.join();
  const auto ran = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0) << ran << failed;
  // The document sets n to "one", so "five" shows that the edit reached the machine before it
  // logged.
  EXPECT_EQ(ran, "info: five\n");

  const auto rec = json::parse(read(dir / "edited.rec"));
  const auto& edits = rec["devices"][0]["recording"]["channels"]["inspector.edit"];
  ASSERT_EQ(edits.size(), 1u);
  // The page addressed the machine by its indices 0 and 0; the recording holds the names of its
  // object and machine instead.
  EXPECT_EQ(edits[0]["data"], json({{"fsm", "F"}, {"object", "A"}, {"set", "n"}, {"value", "five"}}));
  // No inspector is attached to this replay, so the value "five" can come only from the recorded
  // edit.
  EXPECT_EQ(replayed("edited"), ran);
  EXPECT_EQ(read(dir / "edited.replay.dump"), read(dir / "edited.dump"));
}

TEST_F(ReplayTest, ARecordedDataFileOutsideItsFolderIsRefused) {
  record("run");
  auto rec = json::parse(read(dir / "run.rec"));
  // Keys under "data" are file names relative to the device's stored data, and this one climbs out
  // of that folder.
  rec["devices"][0]["data"]["../../escaped"] = engine::toBase64("x");
  write(dir / "run.rec", rec.dump());
  EXPECT_THROW(replayed("run"), std::runtime_error);
  // The exception alone would not show that nothing was written, so the file is looked for as
  // well.
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "escaped"));
}

}  // namespace
}  // namespace korvel::runner
