/*
 * Carries messages between a device's client and a shared in-process hub. The hub's deliver calls
 * append frames to a byte queue, and poll later hands over those whose frame has come.
 * attachLoopback wires a client into a world, polled by the world and sending its updates at the
 * end of each frame.
 */
#include "platform/net/loopback.hpp"

#include <stdexcept>

#include "platform/engine/world.hpp"

namespace korvel::net {

namespace {
// Eight bytes of due frame, then four bytes of payload size.
constexpr std::size_t kFrameHeader = 12;

// Copied with memcpy because frames follow one another at any byte offset, so the numbers may be
// unaligned.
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

LoopbackLink::LoopbackLink(std::shared_ptr<Hub> hub, const engine::World& world)
    : hub_(std::move(hub)), world_(world) {
  // The hub is handed this object by reference, so the link must keep its address until the
  // destructor detaches it.
  hub_->attach(*this);
}

LoopbackLink::~LoopbackLink() { hub_->detach(*this); }

double LoopbackLink::clock() const { return world_.time.time; }

void LoopbackLink::send(ByteView message) { hub_->receive(*this, message); }

void LoopbackLink::deliver(ByteView head, ByteView body) {
  // Due at the start of the device's next frame, plus the latency.
  const auto due = static_cast<std::uint64_t>(world_.time.frameCount) + 1 +
                   static_cast<std::uint64_t>(std::max(0, hub_->options().latencyFrames));
  const auto at = inbox_.size();
  inbox_.resize(at + kFrameHeader + head.size() + body.size());
  std::uint8_t* p = inbox_.data() + at;
  // At frame 10 with a latency of 2, the message is due at frame 13.
  putU64(p, due);
  putU32(p + 8, static_cast<std::uint32_t>(head.size() + body.size()));
  // An empty view may have a null pointer, which memcpy must not be given even for zero bytes.
  if (!head.empty()) std::memcpy(p + kFrameHeader, head.data(), head.size());
  if (!body.empty()) std::memcpy(p + kFrameHeader + head.size(), body.data(), body.size());
}

void LoopbackLink::poll(Link::Sink& sink) {
  const auto now = static_cast<std::uint64_t>(world_.time.frameCount);
  std::size_t split = 0;
  // Stops at the first frame that is not due, so messages keep their arrival order.
  while (split < inbox_.size() && getU64(inbox_.data() + split) <= now)
    split += kFrameHeader + getU32(inbox_.data() + split + 8);
  if (split == 0) return;
  // Hand over the due prefix; whatever arrives while the sink runs goes to the inbox.
  if (split == inbox_.size()) {
    processing_.swap(inbox_);
    inbox_.clear();
  } else {
    processing_.assign(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(split));
    inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(split));
  }
  for (std::size_t at = 0; at < processing_.size();) {
    const std::uint32_t n = getU32(processing_.data() + at + 8);
    // The view points into processing_, so it is valid only during this call.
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
    if (auto* c = world_.service<Client>()) c->sendUpdates();
  }

 private:
  engine::World& world_;
};

}  // namespace

Client& attachLoopback(engine::World& world, std::shared_ptr<Hub> hub) {
  // Components keep the client they woke with: a device has one for life.
  if (world.service<Client>()) throw std::logic_error("this device already has a network client");
  auto client = std::make_shared<Client>(world, std::make_unique<LoopbackLink>(std::move(hub), world));
  // Taken before the move empties client; the poller uses it while the world holds the client.
  Client* c = client.get();
  world.provide<Client>(std::move(client));
  world.addPoller([c] { c->poll(); });
  world.state<ClientFrame>();
  return *c;
}

}  // namespace korvel::net
