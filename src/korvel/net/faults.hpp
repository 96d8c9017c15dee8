#pragma once
// A fault simulator for the network: latency, jitter, loss, duplication and reordering, set
// apart for each direction and driven by a seeded generator, so that a faulty run repeats.
//
// `FaultLine` is one direction of a faulty path: datagrams go in with the time they were sent
// and come out when they are due, or never. The relay transport puts two of them under its
// real protocol (an in-process UDP proxy between the device and the relay), so its retries,
// acknowledgements and sequencing are what carries the messages through. The loopback
// transport has no protocol of its own: `FaultyLoopbackLink` puts a reliable ordered channel
// and an unreliable sequenced channel, the two the relay offers, over a pair of lines.

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/net/client.hpp"
#include "korvel/net/codec.hpp"
#include "korvel/net/hub.hpp"

namespace korvel::engine {
class World;
}

namespace korvel::net {

// The faults of one direction. Times in seconds, shares from 0 to 1.
struct FaultSettings {
  double latency = 0;    // added to every datagram
  double jitter = 0;     // a further delay, uniform from 0 to this
  double loss = 0;       // share dropped
  double duplicate = 0;  // share that arrives twice
  double reorder = 0;    // share held back long enough for later datagrams to overtake it
  bool any() const { return latency > 0 || jitter > 0 || loss > 0 || duplicate > 0 || reorder > 0; }
};

struct FaultProfile {
  FaultSettings up;    // device to hub
  FaultSettings down;  // hub to device
  std::uint64_t seed = 1;
  bool any() const { return up.any() || down.any(); }
};

// Reads "latency=250,jitter=20,loss=0.25,dup=0.01,reorder=0.05,seed=7": times in
// milliseconds, shares from 0 to 1, each key for both directions, or for one with an "up." or
// "down." prefix ("down.loss=0.5"). Throws std::invalid_argument naming the bad entry.
FaultProfile parseFaults(std::string_view text);
std::string describeFaults(const FaultProfile& p);

class FaultLine {
 public:
  FaultLine(const FaultSettings& settings, std::uint64_t seed);

  // What became of a datagram: dropped, or due at one or two times.
  struct Fate {
    int copies = 0;  // 0, 1 or 2
    double due[2] = {0, 0};
  };
  // Draws the fate of a datagram sent at `now`. Datagrams that are not held back keep their
  // order among themselves.
  Fate decide(double now);

  void push(ByteView datagram, double now);
  // Queues a datagram due at `due` (its fate drawn by the caller).
  void pushAt(ByteView datagram, double due);
  // Takes the earliest datagram due by `now`, if any.
  bool pop(double now, Bytes& out);
  bool empty() const { return queue_.empty(); }
  double nextDue() const;  // +inf when empty

  const FaultSettings& settings() const { return settings_; }

 private:
  struct Item {
    double due;
    std::uint64_t order;
    Bytes data;
  };
  FaultSettings settings_;
  std::mt19937_64 random_;
  std::uniform_real_distribution<double> unit_{0.0, 1.0};
  std::vector<Item> queue_;  // a min-heap by (due, order)
  std::uint64_t order_ = 0;
  double lastInOrder_ = 0;
};

// The loopback transport with faults: the hub in this process, both directions through fault
// lines on the device's clock (so a run repeats exactly). Remote calls, room operations and
// reliable updates travel a reliable ordered channel: a lost attempt is sent again after a
// retransmission time, duplicates are discarded and nothing is handed on before what was sent
// earlier. Unreliable updates travel a sequenced channel: lost, duplicated or late ones that
// arrive after a newer one are dropped, so a receiver's state never goes back.
class FaultyLoopbackLink final : public Link, public Peer {
 public:
  FaultyLoopbackLink(std::shared_ptr<Hub> hub, const engine::World& world, const FaultProfile& faults);
  ~FaultyLoopbackLink() override;

  void send(ByteView message) override;
  void poll(Link::Sink& sink) override;
  void deliver(ByteView head, ByteView body) override;
  void deliverUnreliable(ByteView head, ByteView body) override;
  double clock() const override;

 private:
  // One direction: a reliable ordered and an unreliable sequenced channel over one line.
  class Channel {
   public:
    Channel(const FaultSettings& s, std::uint64_t seed) : line_(s, seed) {}
    void send(ByteView head, ByteView body, bool reliable, double now);
    // Due messages in the order the receiving end hands them on.
    template <class F>
    void receive(double now, F&& each);

   private:
    FaultLine line_;
    std::uint64_t sentReliable_ = 0, sentUnreliable_ = 0;
    std::uint64_t nextReliable_ = 1, lastUnreliable_ = 0;
    std::vector<std::pair<std::uint64_t, Bytes>> early_;  // reliable, arrived before their turn
    Bytes frame_, popped_;
  };

  std::shared_ptr<Hub> hub_;
  const engine::World& world_;
  Channel up_, down_;
  std::vector<Bytes> due_;
};

// Gives the World its network client on the faulty loopback transport.
Client& attachFaultyLoopback(engine::World& world, std::shared_ptr<Hub> hub, const FaultProfile& faults);

// The client as the World's service: its deliveries at the start of every frame, its
// serialisation at the end, then `endOfFrame` (a transport's flush).
Client& attachClient(engine::World& world, std::unique_ptr<Link> link, std::function<void()> endOfFrame = {});

}  // namespace korvel::net
