/*
 * Plays a poor network between a client and a hub in one process, with delay, loss, duplicates and
 * reordering drawn from a seed. A Channel puts a channel byte and a sequence number before each
 * message, its FaultLine queues the copies by due time, and the receiving half drops repeats and
 * restores the order of reliable messages. Frames move when the link is polled, first up to the
 * hub and then down to the client, against the world's clock. The text parser fills the settings,
 * and the attach functions hook the client into a world's frame.
 */
#include "korvel/net/faults.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "korvel/engine/world.hpp"
#include "korvel/net/protocol.hpp"

namespace korvel::net {

// ---- settings ----

namespace {

double number(std::string_view entry, std::string_view value) {
  double v = 0;
  const auto* end = value.data() + value.size();
  auto [at, ec] = std::from_chars(value.data(), end, v);
  // The whole text must be used up, so "50ms" is refused; from_chars also accepts "inf" and "nan",
  // which isfinite turns away.
  if (ec != std::errc() || at != end || !std::isfinite(v) || v < 0)
    throw std::invalid_argument("network faults: '" + std::string(entry) + "': not a number of zero or more");
  return v;
}

void setKey(FaultSettings& s, std::string_view key, std::string_view entry, std::string_view value) {
  const double v = number(entry, value);
  auto share = [&](double& field) {
    if (v > 1) throw std::invalid_argument("network faults: '" + std::string(entry) + "': a share from 0 to 1");
    field = v;
  };
  if (key == "latency") s.latency = v / 1000.0;
  else if (key == "jitter") s.jitter = v / 1000.0;
  else if (key == "loss") share(s.loss);
  else if (key == "dup" || key == "duplicate") share(s.duplicate);
  else if (key == "reorder") share(s.reorder);
  else
    throw std::invalid_argument("network faults: '" + std::string(entry) +
                                "': unknown key (latency, jitter, loss, dup, reorder, seed)");
}

}  // namespace

// Entries apply from left to right and later ones override: "latency=80,up.loss=0.1" sets 0.08 s
// both ways and a loss of 0.1 for up alone. Empty text leaves the defaults; a bad entry throws
// std::invalid_argument.
FaultProfile parseFaults(std::string_view text) {
  FaultProfile p;
  while (!text.empty()) {
    const auto comma = text.find(',');
    std::string_view entry = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    if (entry.empty()) continue;
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos)
      throw std::invalid_argument("network faults: '" + std::string(entry) + "': expected key=value");
    std::string_view key = entry.substr(0, eq), value = entry.substr(eq + 1);
    if (key == "seed") {
      std::uint64_t seed = 0;
      auto [at, ec] = std::from_chars(value.data(), value.data() + value.size(), seed);
      if (ec != std::errc() || at != value.data() + value.size())
        throw std::invalid_argument("network faults: '" + std::string(entry) + "': the seed is a whole number");
      p.seed = seed;
    } else if (key.starts_with("up.")) {
      setKey(p.up, key.substr(3), entry, value);
    } else if (key.starts_with("down.")) {
      setKey(p.down, key.substr(5), entry, value);
    } else {
      setKey(p.up, key, entry, value);
      setKey(p.down, key, entry, value);
    }
  }
  return p;
}

std::string describeFaults(const FaultProfile& p) {
  auto one = [](const FaultSettings& s) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "latency %.0f ms, jitter %.0f ms, loss %.0f%%, duplicated %.0f%%, reordered %.0f%%",
                  s.latency * 1000, s.jitter * 1000, s.loss * 100, s.duplicate * 100, s.reorder * 100);
    return std::string(buf);
  };
  return "up: " + one(p.up) + "; down: " + one(p.down) + "; seed " + std::to_string(p.seed);
}

// ---- one direction ----

namespace {
// Distinct streams for the two directions of one seed.
std::uint64_t mix(std::uint64_t seed) {
  seed += 0x9E3779B97F4A7C15ull;
  seed = (seed ^ (seed >> 30)) * 0xBF58476D1CE4E5B9ull;
  seed = (seed ^ (seed >> 27)) * 0x94D049BB133111EBull;
  return seed ^ (seed >> 31);
}
// The standard heap functions keep the greatest item in front, so "greater" has to mean due
// earlier; equal times fall back on the order of pushing.
bool later(const auto& a, const auto& b) { return a.due > b.due || (a.due == b.due && a.order > b.order); }
}  // namespace

FaultLine::FaultLine(const FaultSettings& settings, std::uint64_t seed) : settings_(settings), random_(mix(seed)) {}

FaultLine::Fate FaultLine::decide(double now) {
  // The same number of draws for every datagram, so one setting does not shift the others.
  const double lost = unit_(random_), dup = unit_(random_), held = unit_(random_);
  const double jitter[2] = {unit_(random_), unit_(random_)};
  Fate f;
  if (lost < settings_.loss) return f;
  f.copies = dup < settings_.duplicate ? 2 : 1;
  for (int i = 0; i < f.copies; ++i) {
    double due = now + settings_.latency + settings_.jitter * jitter[i];
    // With latency 0.1, jitter 0.04 and a draw of 0.5, a datagram sent at 10 is due at 10.12; held
    // back, at 10.12 + 0.05 + 0.04 + 0.15 = 10.36. lastInOrder_ is left alone then, which lets
    // followers overtake it. A second copy takes the other branch.
    if (i == 0 && held < settings_.reorder) {
      // Held back past the datagrams that follow it.
      due += settings_.latency * 0.5 + settings_.jitter + 0.15;
    } else {
      // Jitter by itself must not reorder: if an earlier datagram is due at 10.14, one drawn for
      // 10.11 moves to 10.14 and the push order breaks the tie.
      due = std::max(due, lastInOrder_);
      lastInOrder_ = due;
    }
    f.due[i] = due;
  }
  return f;
}

void FaultLine::pushAt(ByteView datagram, double due) {
  queue_.push_back({due, order_++, Bytes(datagram.begin(), datagram.end())});
  std::push_heap(queue_.begin(), queue_.end(), [](const Item& a, const Item& b) { return later(a, b); });
}

void FaultLine::push(ByteView datagram, double now) {
  const Fate f = decide(now);
  for (int i = 0; i < f.copies; ++i) pushAt(datagram, f.due[i]);
}

bool FaultLine::pop(double now, Bytes& out) {
  if (queue_.empty() || queue_.front().due > now) return false;
  std::pop_heap(queue_.begin(), queue_.end(), [](const Item& a, const Item& b) { return later(a, b); });
  out = std::move(queue_.back().data);
  queue_.pop_back();
  return true;
}

double FaultLine::nextDue() const {
  return queue_.empty() ? std::numeric_limits<double>::infinity() : queue_.front().due;
}

// ---- the loopback with faults ----

namespace {
constexpr std::uint8_t kReliable = 1, kUnreliable = 0;
constexpr std::size_t kFrameHead = 9;  // u8 channel, u64 sequence

void putLe64(Bytes& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint64_t getLe64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}
}  // namespace

void FaultyLoopbackLink::Channel::send(ByteView head, ByteView body, bool reliable, double now) {
  frame_.clear();
  frame_.push_back(reliable ? kReliable : kUnreliable);
  // Each channel counts for itself: with one shared counter, a lost unreliable frame would leave a
  // gap that receive() waits on for reliable ones.
  putLe64(frame_, reliable ? ++sentReliable_ : ++sentUnreliable_);
  frame_.insert(frame_.end(), head.begin(), head.end());
  frame_.insert(frame_.end(), body.begin(), body.end());
  if (!reliable) return line_.push(frame_, now);
  // Every attempt meets the line's faults; a lost one is sent again after a retransmission
  // time, until one gets through.
  const FaultSettings& s = line_.settings();
  // With latency 0.1 and jitter 0.04 this is 0.31; the constant keeps the step above zero when
  // both are zero, so a retry happens at a later time.
  const double rto = 2 * s.latency + 2 * s.jitter + 0.03;
  double at = now;
  for (;;) {
    // Retries are worked out now, in future time: a frame lost once at 10 is decided again at
    // 10.31 and queued from there, with no acknowledgement.
    const auto fate = line_.decide(at);
    if (fate.copies == 0) {
      at += rto;
      continue;
    }
    for (int i = 0; i < fate.copies; ++i) line_.pushAt(frame_, fate.due[i]);
    return;
  }
}

template <class F>
void FaultyLoopbackLink::Channel::receive(double now, F&& each) {
  while (line_.pop(now, popped_)) {
    if (popped_.size() < kFrameHead) continue;
    const std::uint64_t seq = getLe64(popped_.data() + 1);
    // A view into popped_, which the next pop overwrites, so `each` has to use or copy the bytes
    // before it returns.
    const ByteView payload(popped_.data() + kFrameHead, popped_.size() - kFrameHead);
    if (popped_[0] == kUnreliable) {
      if (seq <= lastUnreliable_) continue;  // older than what was handed on: sequenced
      lastUnreliable_ = seq;
      each(payload);
      continue;
    }
    if (seq < nextReliable_) continue;  // a duplicate
    if (seq > nextReliable_) {
      // A second copy stored here would stay behind, because the loop below removes one entry per
      // number.
      if (std::none_of(early_.begin(), early_.end(), [&](auto& e) { return e.first == seq; }))
        early_.emplace_back(seq, Bytes(payload.begin(), payload.end()));
      continue;
    }
    ++nextReliable_;
    each(payload);
    // Whatever waited for this one.
    for (bool found = true; found;) {
      found = false;
      // early_ is unsorted, so each hit starts the search again: with 7 and 6 waiting, the arrival
      // of 5 hands on 5, 6 and 7.
      for (auto it = early_.begin(); it != early_.end(); ++it)
        if (it->first == nextReliable_) {
          Bytes m = std::move(it->second);
          early_.erase(it);
          ++nextReliable_;
          each(ByteView(m));
          found = true;
          break;
        }
    }
  }
}

FaultyLoopbackLink::FaultyLoopbackLink(std::shared_ptr<Hub> hub, const engine::World& world, const FaultProfile& f)
    : hub_(std::move(hub)), world_(world), up_(f.up, f.seed * 2 + 1), down_(f.down, f.seed * 2 + 2) {
  hub_->attach(*this);
}

FaultyLoopbackLink::~FaultyLoopbackLink() { hub_->detach(*this); }

double FaultyLoopbackLink::clock() const { return world_.time.time; }

void FaultyLoopbackLink::send(ByteView message) {
  // An unreliable serialisation update is the only message the client may lose.
  const bool unreliable = message.size() >= 2 && message[0] == static_cast<std::uint8_t>(proto::Op::Serialize) &&
                          message[1] == 0;
  // Byte 1 of a Serialize message is 0 when it may be lost; a message shorter than two bytes goes
  // the reliable way.
  up_.send(message, {}, !unreliable, clock());
}

void FaultyLoopbackLink::deliver(ByteView head, ByteView body) { down_.send(head, body, true, clock()); }

void FaultyLoopbackLink::deliverUnreliable(ByteView head, ByteView body) { down_.send(head, body, false, clock()); }

void FaultyLoopbackLink::poll(Link::Sink& sink) {
  const double now = clock();
  // Goes first so that the hub's answers are on the down line before it is read: without delay
  // they can arrive in this same poll.
  up_.receive(now, [&](ByteView m) { hub_->receive(*this, m); });
  // Collected first: what the sink sends in reply waits for the next poll.
  due_.clear();
  down_.receive(now, [&](ByteView m) { due_.emplace_back(m.begin(), m.end()); });
  for (auto& m : due_) sink.onMessage(m);
}

// ---- attaching ----

namespace {

class ClientFrameEnd final : public engine::System {
 public:
  explicit ClientFrameEnd(engine::World& w) : world_(w) {}
  void endFrame() override {
    // Updates go out before `flush`, so the callback finds whatever this frame serialised already
    // sent.
    if (auto* c = world_.service<Client>()) c->sendUpdates();
    if (flush) flush();
  }
  std::function<void()> flush;

 private:
  engine::World& world_;
};

}  // namespace

Client& attachClient(engine::World& world, std::unique_ptr<Link> link, std::function<void()> endOfFrame) {
  // Components keep the client they woke with: a device has one for life.
  if (world.service<Client>()) throw std::logic_error("this device already has a network client");
  auto client = std::make_shared<Client>(world, std::move(link));
  Client* c = client.get();
  world.provide<Client>(std::move(client));
  // The poller and the returned reference hold no share of the client; they rely on the service
  // handed to the world to keep it alive.
  world.addPoller([c] { c->poll(); });
  world.state<ClientFrameEnd>().flush = std::move(endOfFrame);
  return *c;
}

Client& attachFaultyLoopback(engine::World& world, std::shared_ptr<Hub> hub, const FaultProfile& faults) {
  return attachClient(world, std::make_unique<FaultyLoopbackLink>(std::move(hub), world, faults));
}

}  // namespace korvel::net
