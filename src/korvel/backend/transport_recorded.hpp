#pragma once
// Recording and replaying a device's back-end traffic. RecordingTransport wraps the real
// transport and writes every request (a digest of its body, never the body: requests carry
// passwords) and every answer, with the frame it arrived on, into the device's Recording.
// ReplayTransport answers from that Recording with no service behind it, on the recorded
// frames, and stops with ReplayMismatch at the first request the recording does not hold.

#include <functional>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "korvel/backend/transport.hpp"
#include "korvel/engine/recording.hpp"

namespace korvel::backend {

// The World's frame count, read when a request leaves and when an answer arrives.
using FrameClock = std::function<long long()>;

inline constexpr const char* kSendChannel = "backend.send";
inline constexpr const char* kAnswerChannel = "backend.answer";

class RecordingTransport final : public Transport {
 public:
  RecordingTransport(std::shared_ptr<Transport> inner, std::shared_ptr<engine::Recording> recording, FrameClock frame);
  // The transport that carries the calls.
  Transport& inner() const { return *inner_; }
  void send(ServiceCall call, std::string_view titleId, Completion done) override;
  void poll() override { inner_->poll(); }
  void wait(std::chrono::milliseconds max) override { inner_->wait(max); }

 private:
  std::shared_ptr<Transport> inner_;
  std::shared_ptr<engine::Recording> recording_;
  FrameClock frame_;
  long long next_ = 0;
};

using ReplayMismatch = engine::ReplayMismatch;

class ReplayTransport final : public Transport {
 public:
  // `stop`, when given, is told of a mismatch first and throws it itself (Recorder::mismatch):
  // the client reports exceptions from its callbacks and carries on, a replay must not.
  using Stop = std::function<void(const std::string&)>;
  ReplayTransport(std::shared_ptr<engine::Recording> recording, FrameClock frame, Stop stop = {});
  // Throws ReplayMismatch naming the frame and the request when the recording's next request
  // differs (another operation, body or frame) or there is none.
  void send(ServiceCall call, std::string_view titleId, Completion done) override;
  // Delivers the recorded answers due by this frame, in recorded order.
  void poll() override;

 private:
  std::shared_ptr<engine::Recording> recording_;
  FrameClock frame_;
  Stop stop_;
  std::unordered_map<long long, Completion> waiting_;  // by request id

  [[noreturn]] void fail(const std::string& message);
};

}  // namespace korvel::backend
