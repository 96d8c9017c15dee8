/*
 * Records back-end traffic on two channels, one for requests and one for answers, and plays it
 * back. A request id joins the channels: recording numbers each send and stores that number with
 * its answer, while replay files the completion under the recorded id until the answer's frame
 * comes. Replay demands the same requests in the same order on the same frames, and stops at the
 * first difference.
 */
#include "korvel/backend/transport_recorded.hpp"

#include <climits>


namespace korvel::backend {

namespace {

using nlohmann::json;

std::string digest(std::string_view text) { return engine::sha256Hex(text); }

json answerJson(long long id, const Reply& r) {
  json j{{"id", id}, {"code", r.httpCode()}, {"body", r.body()}};
  // The error key is written only for failures, and its presence is how answerFrom tells the two
  // apart.
  if (!r.ok()) j["error"] = {{"name", r.error().name}, {"code", r.error().code}, {"message", r.error().message}};
  return j;
}

// Successes are read back from their envelope, as the transports read them; failures keep the
// error as it came (a transport fault has no envelope to read).
Reply answerFrom(const json& j) {
  const int code = static_cast<int>(engine::recordedInt(j, "code", 0, 999));
  auto body = j.at("body").get<std::string>();
  if (!j.contains("error")) return parseEnvelope(code, std::move(body));
  auto& e = j["error"];
  return Reply::failure({e.at("name").get<std::string>(), static_cast<int>(engine::recordedInt(e, "code", INT_MIN, INT_MAX)), e.at("message").get<std::string>()},
                        code, std::move(body));
}

}  // namespace

RecordingTransport::RecordingTransport(std::shared_ptr<Transport> inner, std::shared_ptr<engine::Recording> recording,
                                       FrameClock frame)
    : inner_(std::move(inner)), recording_(std::move(recording)), frame_(std::move(frame)) {}

void RecordingTransport::send(ServiceCall call, std::string_view titleId, Completion done) {
  const long long id = next_++;
  // Written before the call is moved into the inner transport, while its body can still be hashed.
  recording_->add(kSendChannel, frame_(),
                  {{"id", id}, {"family", call.family}, {"operation", call.operation}, {"body", digest(call.body)}});
  inner_->send(std::move(call), titleId,
               [recording = recording_, frame = frame_, id, done = std::move(done)](Reply reply) {
                 recording->add(kAnswerChannel, frame(), answerJson(id, reply));
                 done(std::move(reply));
               });
}

ReplayTransport::ReplayTransport(std::shared_ptr<engine::Recording> recording, FrameClock frame, Stop stop)
    : recording_(std::move(recording)), frame_(std::move(frame)), stop_(std::move(stop)) {}

// Throws even when stop_ is empty or returns, so callers can rely on not continuing.
void ReplayTransport::fail(const std::string& message) {
  if (stop_) stop_(message);
  throw ReplayMismatch(message);
}

void ReplayTransport::send(ServiceCall call, std::string_view, Completion done) {
  const long long now = frame_();
  const std::string request = call.family + "/" + call.operation;
  const auto* next = recording_->peek(kSendChannel);
  if (!next)
    fail("frame " + std::to_string(now) + ": the recording holds no request " + request +
                         " (it holds no further requests)");
  const auto& d = next->data;
  const std::string recorded = d.value("family", "") + "/" + d.value("operation", "");
  // All three must agree: a request recorded on frame 12 but sent on frame 13 is a mismatch, even
  // with an identical body.
  if (recorded != request || next->frame != now || d.value("body", "") != digest(call.body))
    fail("frame " + std::to_string(now) + ": the recording holds no request " + request +
                         (recorded == request && next->frame == now ? " with this body" : "") +
                         " here (its next request is " + recorded + " on frame " + std::to_string(next->frame) + ")");
  // Uses the recorded id, the one its answer carries. It is read before pop() because d refers
  // into that entry.
  waiting_[engine::recordedInt(d, "id", 0, LLONG_MAX)] = std::move(done);
  recording_->pop(kSendChannel);
}

void ReplayTransport::poll() {
  const long long now = frame_();
  while (const auto* next = recording_->peek(kAnswerChannel)) {
    // With answers recorded on frames 5, 5 and 7, a poll on frame 5 delivers two and leaves the
    // third.
    if (next->frame > now) break;
    auto it = waiting_.find(engine::recordedInt(next->data, "id", 0, LLONG_MAX));
    // Stopping rather than skipping keeps the recorded order: later answers wait behind this one.
    if (it == waiting_.end()) break;  // its request has not been sent (yet)
    auto done = std::move(it->second);
    // Taken out of the map before it runs, since the completion may call send() and change
    // waiting_.
    waiting_.erase(it);
    Reply reply;
    try {
      reply = answerFrom(next->data);
    } catch (const std::exception& e) {  // json's own, or a value out of range
      fail("frame " + std::to_string(now) + ": a recorded back-end answer is malformed: " + e.what());
    }
    // Removed before done runs, so a nested poll cannot meet the same answer again.
    recording_->pop(kAnswerChannel);
    done(std::move(reply));
  }
}

}  // namespace korvel::backend
