/*
 * Carries messages between a client and a hub in one process, and records or replays a device's
 * traffic. A loopback send runs the hub within the call, while what the hub delivers is framed
 * into a byte queue that poll empties as the device's frame count reaches each due frame.
 * RecordingLink passes both directions through an inner link and writes them to the tape;
 * ReplayLink has no inner link and reads the same two channels back. Both rely on tape order and
 * frame numbers, so the order of peeks, pops and adds matters.
 */
#include "korvel/net/loopback.hpp"

#include <iterator>
#include <stdexcept>

#include "korvel/engine/recording.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/net/faults.hpp"
#include "korvel/net/protocol.hpp"

namespace korvel::net {

namespace {
// Eight bytes of due frame, then four of length, which is why the length is read and written at
// offset 8.
constexpr std::size_t kFrameHeader = 12;

// Records are packed end to end with bodies of any length, so these fields can be unaligned;
// memcpy avoids a misaligned access. Native byte order is enough because the queue stays in this
// process.
void putU64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }
std::uint64_t getU64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
void putU32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
std::uint32_t getU32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
}  // namespace

// The World is held by reference and read for every due frame, so it must outlive the link.
LoopbackLink::LoopbackLink(std::shared_ptr<Hub> hub, const engine::World& world)
    : hub_(std::move(hub)), world_(world) {
  hub_->attach(*this);
}

// Members are released after this body, so the hub is still alive here even when this link holds
// its last reference.
LoopbackLink::~LoopbackLink() { hub_->detach(*this); }

double LoopbackLink::clock() const { return world_.time.time; }

// The hub may call deliver on this same link before receive returns. That only appends to inbox_,
// so an answer never reaches the sink from inside a send.
void LoopbackLink::send(ByteView message) { hub_->receive(*this, message); }

// On frame 10 with latencyFrames 2, due is 10 + 1 + 2 = 13. A negative latency counts as 0, so a
// message is never due on the frame it was delivered in.
void LoopbackLink::deliver(ByteView head, ByteView body) {
  // Due at the start of the device's next frame, plus the latency.
  const auto due = static_cast<std::uint64_t>(world_.time.frameCount) + 1 +
                   static_cast<std::uint64_t>(std::max(0, hub_->options().latencyFrames));
  // The old size is kept as an offset because resize may move the buffer; the pointer is taken
  // only afterwards.
  const auto at = inbox_.size();
  inbox_.resize(at + kFrameHeader + head.size() + body.size());
  std::uint8_t* p = inbox_.data() + at;
  putU64(p, due);
  putU32(p + 8, static_cast<std::uint32_t>(head.size() + body.size()));
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!head.empty()) std::memcpy(p + kFrameHeader, head.data(), head.size());
  if (!body.empty()) std::memcpy(p + kFrameHeader + head.size(), body.data(), body.size());
}

void LoopbackLink::poll(Link::Sink& sink) {
  const auto now = static_cast<std::uint64_t>(world_.time.frameCount);
  std::size_t split = 0;
  // Steps over whole records and stops at the first that is not due, which is enough because due
  // frames never decrease. Two due records with bodies of 5 and 3 bytes give split = 17 + 15 = 32,
  // again a record boundary.
  while (split < inbox_.size() && getU64(inbox_.data() + split) <= now)
    split += kFrameHeader + getU32(inbox_.data() + split + 8);
  if (split == 0) return;
  // Hand over the due prefix; whatever arrives while the sink runs goes to the inbox.
  if (split == inbox_.size()) {
    // Swapping keeps both buffers' capacity for reuse. The clear matters when an exception from
    // the sink cut an earlier poll short and left handled bytes in processing_.
    processing_.swap(inbox_);
    inbox_.clear();
  } else {
    processing_.assign(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(split));
    inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(split));
  }
  for (std::size_t at = 0; at < processing_.size();) {
    const std::uint32_t n = getU32(processing_.data() + at + 8);
    // The view points into processing_, which is cleared below, so a sink must copy whatever it
    // keeps.
    sink.onMessage(ByteView(processing_.data() + at + kFrameHeader, n));
    at += kFrameHeader + n;
  }
  processing_.clear();
}

namespace {

class ClientFrame final : public engine::System {
 public:
  explicit ClientFrame(engine::World& w) : world_(w) {}
  void endFrame() override {
    // The service is looked up on every frame, so a World without a client simply does nothing
    // here.
    if (auto* c = world_.service<Client>()) c->sendUpdates();
  }

 private:
  engine::World& world_;
};

}  // namespace

namespace {

std::string_view chars(ByteView m) { return {reinterpret_cast<const char*>(m.data()), m.size()}; }

// Recording and replay meet only through these names; changing one makes existing recordings
// unreadable on that channel.
constexpr const char* kReceiveChannel = "net.receive";
constexpr const char* kSendChannel = "net.send";

// What a sent message asks of the hub, by its first byte, for the entry and for messages.
std::string requestName(ByteView m) {
  // Listed in the order of the operation values, which start at 1: byte 1 gives "Connect", while 0
  // and 18 give "op 0" and "op 18". The assertion catches a changed count but not a changed order.
  static constexpr const char* kNames[] = {"Connect", "Disconnect", "JoinLobby", "LeaveLobby", "CreateRoom",
                                           "JoinRoom", "JoinRandomRoom", "LeaveRoom", "FindFriends", "Rpc",
                                           "Serialize", "Instantiate", "Destroy", "RequestOwnership",
                                           "TransferOwnership", "SetRoomProperties", "SetPlayerProperties"};
  static_assert(std::size(kNames) == static_cast<std::size_t>(proto::Op::SetPlayerProperties));
  if (m.empty()) return "(empty)";
  const unsigned op = m[0];
  return op >= 1 && op <= std::size(kNames) ? kNames[op - 1] : "op " + std::to_string(op);
}

// Replay compares only the digest; the request name and size serve the mismatch message.
nlohmann::json sentEntry(ByteView m) {
  return {{"request", requestName(m)}, {"size", m.size()}, {"digest", engine::sha256Hex(chars(m))}};
}

std::string describe(const nlohmann::json& e) {
  return e.value("request", std::string("?")) + " of " + std::to_string(e.value("size", 0)) + " bytes";
}

}  // namespace

class RecordingLink::Tap final : public Link::Sink {
 public:
  Tap(Link::Sink& sink, engine::Recorder& recorder) : sink_(sink), recorder_(recorder) {}
  void onMessage(ByteView message) override {
    // Written before the sink runs, so the message precedes on the tape any send made in answer to
    // it. Base64 is needed because JSON text cannot hold arbitrary bytes.
    recorder_.tape()->add(kReceiveChannel, recorder_.frame(), engine::toBase64(chars(message)));
    sink_.onMessage(message);
  }

 private:
  Link::Sink& sink_;
  engine::Recorder& recorder_;
};

RecordingLink::RecordingLink(std::unique_ptr<Link> inner, engine::Recorder& recorder)
    : inner_(std::move(inner)), recorder_(recorder) {}

// The entry is added only after the inner send, since the lines logged during it belong to the
// entry. If that send throws, nothing is recorded.
void RecordingLink::send(ByteView message) {
  auto entry = sentEntry(message);
  const long long frame = recorder_.frame();
  // What the transport itself logs on the way (a message over its limit) is the run's output.
  auto lines = recorder_.linesDuring([&] { inner_->send(message); });
  if (!lines.empty()) entry["lines"] = std::move(lines);
  recorder_.tape()->add(kSendChannel, frame, std::move(entry));
}

void RecordingLink::poll(Link::Sink& sink) {
  // The tap lives for this one poll, so the inner link must not keep the sink.
  Tap tap(sink, recorder_);
  inner_->poll(tap);
}

ReplayLink::ReplayLink(engine::Recorder& recorder) : recorder_(recorder) {}

void ReplayLink::send(ByteView message) {
  const long long now = recorder_.frame();
  const auto* next = recorder_.tape()->peek(kSendChannel);
  const auto sent = sentEntry(message);
  // Sends must match in order, frame and content: the same bytes one frame later are a mismatch.
  // The lines are copied before pop, which removes the entry that next points to.
  if (next && next->frame == now && next->data.value("digest", "") == sent["digest"]) {
    const auto lines = next->data.value("lines", nlohmann::json::array());
    recorder_.tape()->pop(kSendChannel);
    recorder_.writeLines(lines);
    return;
  }
  recorder_.mismatch("frame " + std::to_string(now) + ": the recording holds no network message " + describe(sent) +
                     " here (" +
                     (next ? "its next is " + describe(next->data) + " on frame " + std::to_string(next->frame)
                           : std::string("it holds no further messages")) +
                     ")");
}

void ReplayLink::poll(Link::Sink& sink) {
  // Take this frame's messages first: what the sink sends in answer must not be read as more.
  auto& tape = *recorder_.tape();
  const long long now = recorder_.frame();
  std::vector<Bytes> due;
  while (const auto* next = tape.peek(kReceiveChannel)) {
    // Entries from earlier frames are taken too, so a message whose frame passed without a poll is
    // handed over late and not lost.
    if (next->frame > now) break;
    std::string bytes;
    try {
      // An entry that is not text throws here just as bad base64 does, so both are reported as
      // malformed.
      bytes = engine::fromBase64(next->data.get<std::string>());
    } catch (const std::exception& e) {
      recorder_.mismatch("frame " + std::to_string(now) + ": a recorded network message is malformed: " + e.what());
    }
    due.emplace_back(bytes.begin(), bytes.end());
    tape.pop(kReceiveChannel);
  }
  for (auto& m : due) sink.onMessage(m);
}

std::unique_ptr<Link> recordedLink(engine::World& world, std::unique_ptr<Link> link) {
  auto* recorder = engine::Recorder::of(world);
  // A replaying World also gets its link back unwrapped, as only recording adds the wrapper.
  if (!recorder || !recorder->recording()) return link;
  return std::make_unique<RecordingLink>(std::move(link), *recorder);
}

Client& attachReplay(engine::World& world) {
  auto* recorder = engine::Recorder::of(world);
  if (!recorder || !recorder->replaying()) throw std::logic_error("this device does not replay a recording");
  return attachClient(world, std::make_unique<ReplayLink>(*recorder));
}

Client& attachLoopback(engine::World& world, std::shared_ptr<Hub> hub) {
  // Components keep the client they woke with: a device has one for life.
  if (world.service<Client>()) throw std::logic_error("this device already has a network client");
  // Constructing the link attaches it to the hub at once, so the check for an existing client has
  // to come first.
  auto client = std::make_shared<Client>(world, std::make_unique<LoopbackLink>(std::move(hub), world));
  // Taken before the pointer is moved into the World. The poller keeps this raw pointer, so the
  // client must stay provided for as long as the World polls.
  Client* c = client.get();
  world.provide<Client>(std::move(client));
  world.addPoller([c] { c->poll(); });
  world.state<ClientFrame>();
  return *c;
}

}  // namespace korvel::net
