/*
 * Records one frame of network traffic, takes the tape through JSON and replays it in a second
 * World whose link has no transport behind it. RecordingLink wraps the real transport and records
 * what it hands over and what it logs, while ReplayLink answers from the recorder alone. Replay
 * follows the frame count, so the second World must be stepped to frame 1 before the recorded
 * message comes out.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "korvel/engine/recording.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/net/loopback.hpp"
#include "korvel/net/protocol.hpp"

namespace korvel::net {
namespace {

// A transport that complains about every message it is given and hands over one message per
// poll: the complaint is the transport's own line, not the game's.
class Complaining final : public Link {
 public:
  // The World is kept by reference and must outlive the link, which is why the test declares it
  // ahead of the link in the same block.
  explicit Complaining(engine::World& w) : world_(w) {}
  void send(ByteView m) override { world_.log.error("net: " + std::to_string(m.size()) + " bytes refused"); }
  void poll(Sink& sink) override {
    const Bytes m{static_cast<std::uint8_t>(proto::Ev::LeftLobby), 0, 255};
    sink.onMessage(m);
  }

 private:
  engine::World& world_;
};

struct Heard final : Link::Sink {
  std::vector<Bytes> messages;
  // The bytes are copied because the view refers to a local of poll, which is gone once poll
  // returns.
  void onMessage(ByteView m) override { messages.emplace_back(m.begin(), m.end()); }
};

TEST(RecordedNetwork, AReplayHandsOverWhatWasReceivedAndWritesTheTransportsOwnLines) {
  const Bytes rpc{static_cast<std::uint8_t>(proto::Op::Rpc), 1, 2, 3};
  auto tape = std::make_shared<engine::Recording>();
  Heard live;
  {
    engine::World w;
    auto& r = w.state<engine::Recorder>();
    r.start(engine::Recorder::Mode::Record, tape);
    RecordingLink link(std::make_unique<Complaining>(w), r);
    w.step();
    link.poll(live);
    link.send(rpc);
    EXPECT_EQ(w.log.lines(), std::vector<std::string>{"error: net: 4 bytes refused"});
  }
  engine::World w;
  auto& r = w.state<engine::Recorder>();
  r.start(engine::Recorder::Mode::Replay, std::make_shared<engine::Recording>(engine::Recording::fromJson(tape->toJson())));
  ReplayLink link(r);
  Heard replayed;
  link.poll(replayed);  // frame 0: nothing was received yet
  EXPECT_TRUE(replayed.messages.empty());
  w.step();
  link.poll(replayed);
  EXPECT_EQ(replayed.messages, live.messages);
  link.send(rpc);
  // The link was given no transport, so this line can only have come from the tape.
  EXPECT_EQ(w.log.lines(), std::vector<std::string>{"error: net: 4 bytes refused"});
  try {
    link.send(rpc);
    FAIL() << "a message the run did not send went through";
  } catch (const engine::ReplayMismatch& e) {
    EXPECT_STREQ(e.what(), "frame 1: the recording holds no network message Rpc of 4 bytes here (it holds no further messages)");
  }
}

}  // namespace
}  // namespace korvel::net
