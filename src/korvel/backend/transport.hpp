#pragma once
// How a back-end call travels: into the local service in-process, over HTTP, or to a test
// script. The Client decides what to send; a transport only carries it and brings the answer
// back.
//
// The contract every transport keeps, so that the Client can promise frame-loop delivery:
//   - send() never invokes the completion; completions run only from inside poll();
//   - each completion runs at most once, in the order the answers completed;
//   - poll() never blocks;
//   - a transport destroyed with calls outstanding drops their completions uncalled;
//   - a completion may call send() again (that call completes on a later poll()).

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>

#include "korvel/backend/envelope.hpp"
#include "korvel/backend/service.hpp"

namespace korvel::backend {

using Completion = std::function<void(Reply)>;

class Transport {
 public:
  virtual ~Transport() = default;
  // `titleId` is the client's title identifier at the moment of the call (an HTTP base URL may
  // name it); `call` carries everything else, headers included.
  virtual void send(ServiceCall call, std::string_view titleId, Completion done) = 0;
  virtual void poll() = 0;
  // Blocks up to `max` until an answer may be ready. Only for tools and tests that drain the
  // client (Client::drain); the frame loop never calls it. Transports with nothing to wait on
  // return at once.
  virtual void wait(std::chrono::milliseconds max) { (void)max; }
};

// Answers waiting for their poll: the one delivery mechanism the in-process and scripted
// transports share. An answer pushed with `afterPolls` = 1 is delivered by the next deliver();
// answers pushed while deliver() runs never go out in that same round.
class DeliveryQueue {
 public:
  void push(Completion done, Reply reply, std::uint32_t afterPolls = 1);
  // One poll's worth: runs every due completion, in push order.
  void deliver();
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::uint64_t dueAt;
    Completion done;
    Reply reply;
  };
  std::uint64_t tick_ = 0;
  std::deque<Entry> entries_;
};

}  // namespace korvel::backend
