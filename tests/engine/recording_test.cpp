/*
 * Checks the Base64 helpers and then the Recorder, which writes outside inputs to a tape per
 * channel and later hands them back or throws ReplayMismatch. The drive helper runs the same
 * scripted frames in either mode, so a test records a tape, reloads it through JSON and replays it
 * with equal or altered answers. A replay uses up the entries it matches, which is why each one
 * gets a fresh copy of the tape.
 */
#include <gtest/gtest.h>

#include <memory>

#include "korvel/devices/scripting.hpp"
#include "korvel/engine/recording.hpp"
#include "korvel/engine/world.hpp"

namespace korvel::engine {
namespace {

TEST(Base64, RoundTripsEveryTailLengthAndRefusesForeignCharacters) {
  // The length is given because the first byte is NUL, at which the plain constructor would stop.
  const std::string binary("\0\xff\x10 \x80", 5);
  for (const std::string& s : {std::string(), std::string("a"), std::string("ab"), std::string("abc"), binary})
    EXPECT_EQ(fromBase64(toBase64(s)), s) << toBase64(s);
  // Four bytes are one full group and a tail of one, hence two characters and two padding signs.
  EXPECT_EQ(toBase64("abcd"), "YWJjZA==");
  EXPECT_THROW(fromBase64("YW*j"), std::runtime_error);
}

// Steps a World whose frames each deliver `answers[frame]` device-service answers and read the
// machine clock once, under a Recorder in `mode` on `tape`.
void drive(Recorder::Mode mode, const std::shared_ptr<Recording>& tape, std::vector<int> answers) {
  World w;
  w.state<Recorder>().start(mode, tape);
  devices::Deliveries deliveries;
  struct Frame final : System {
    explicit Frame(World&) {}
    std::function<void()> each;
    void beginFrame() override { each(); }
  };
  long long clock = 1000;
  w.state<Frame>().each = [&] {
    deliveries.run();
    // While recording, outside keeps the live value and returns it; in a replay it returns the
    // value on the tape.
    const auto read = Recorder::of(w)->outside("clock", clock++, "clock reading");
    EXPECT_EQ(read, 1000 + w.time.frameCount - 1);  // a replay reads the recorded values
    // Queued after run, these answers arrive one frame later: {2, 0, 1, 0} delivers two in frame 2
    // and one in frame 4.
    for (int i = 0; i < answers[w.time.frameCount - 1]; ++i) deliveries.later([] {});
  };
  // A different live clock proves the source of the values: 1000 to 1003 can then come only from
  // the tape.
  if (mode == Recorder::Mode::Replay) clock = 5000;
  for (std::size_t f = 0; f < answers.size(); ++f) w.step();
}

TEST(Recorder, AReplayFollowsTheRecordedDeliveriesAndStopsWhereItLeavesThem) {
  auto tape = std::make_shared<Recording>();
  drive(Recorder::Mode::Record, tape, {2, 0, 1, 0});
  EXPECT_EQ(tape->size("devices.answers"), 2u);  // frames 2 and 4
  EXPECT_EQ(tape->size("clock"), 4u);

  auto same = std::make_shared<Recording>(Recording::fromJson(tape->toJson()));
  drive(Recorder::Mode::Replay, same, {2, 0, 1, 0});
  EXPECT_EQ(same->size("devices.answers"), 0u);

  auto other = std::make_shared<Recording>(Recording::fromJson(tape->toJson()));
  try {
    // One answer is queued in frame 1 instead of two, so the counts part in frame 2, where the
    // answers are delivered.
    drive(Recorder::Mode::Replay, other, {1, 0, 1, 0});
    FAIL() << "the replay went on";
  } catch (const ReplayMismatch& e) {
    EXPECT_STREQ(e.what(),
                 "frame 2: the recording holds no device-service answers {\"count\":1} here (its next is "
                 "{\"count\":2} on frame 2)");
  }
}

TEST(Recorder, RemembersItsFirstMismatchForACallerThatCaughtIt) {
  World w;
  auto& r = w.state<Recorder>();
  EXPECT_EQ(Recorder::of(w), nullptr);  // a run that neither records nor replays
  r.start(Recorder::Mode::Replay, std::make_shared<Recording>());
  EXPECT_THROW(r.check("input", 1, "scripted input"), ReplayMismatch);
  EXPECT_THROW(r.outside("clock", 2, "clock reading"), ReplayMismatch);
  // The later clock mismatch has not replaced the first one.
  EXPECT_EQ(r.failure(), "frame 0: the recording holds no scripted input 1 here (it holds no more)");
}

}  // namespace
}  // namespace korvel::engine
