/*
 * Plays the back-end's part from memory. Scripted answers are kept per key as an HTTP status and
 * envelope text; send() takes the one that fits, records the request, parses the envelope and
 * hands the reply with its completion to the delivery queue, which poll() empties. While holding
 * is on, the pair goes to a separate list instead, and release() moves it to the queue. The answer
 * is chosen and parsed at send time, so scripting more answers later does not change a reply that
 * is already held.
 */
#include "korvel/backend/transport_scripted.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace korvel::backend {

nlohmann::json ScriptedTransport::Request::json() const {
  return nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
}

ScriptedTransport& ScriptedTransport::enqueue(std::string_view key, Answer answer) {
  auto it = scripts_.find(key);
  // The map compares without building a string, so one is made only for a key seen for the first
  // time.
  if (it == scripts_.end()) it = scripts_.emplace(std::string(key), std::vector<Answer>{}).first;
  it->second.push_back(std::move(answer));
  return *this;
}

ScriptedTransport& ScriptedTransport::reply(std::string_view operation,
                                            std::string_view dataJson) {
  return enqueue(operation, {200, okEnvelope(dataJson)});
}

ScriptedTransport& ScriptedTransport::fail(std::string_view operation, std::string_view errorName,
                                           std::string_view message) {
  // A known name goes on to the overload that takes a code; an unknown one keeps its text, with
  // number 0 and status 400.
  if (auto known = errorFromName(errorName)) return fail(operation, *known, message);
  Error error{std::string(errorName), 0, std::string(message)};
  return enqueue(operation, {400, errorEnvelope(error, 400)});
}

ScriptedTransport& ScriptedTransport::fail(std::string_view operation, ErrorCode code,
                                           std::string_view message) {
  return enqueue(operation, {httpStatusFor(code), errorEnvelope(code, std::string(message))});
}

ScriptedTransport& ScriptedTransport::raw(std::string_view operation, int httpCode,
                                          std::string_view body) {
  return enqueue(operation, {httpCode, std::string(body)});
}

ScriptedTransport& ScriptedTransport::always(std::string_view operation,
                                             std::string_view dataJson) {
  always_.insert_or_assign(std::string(operation), Answer{200, okEnvelope(dataJson)});
  return *this;
}

ScriptedTransport::Answer ScriptedTransport::answerFor(const ServiceCall& call) {
  const std::string qualified = call.family + "/" + call.operation;
  // Both queues are tried before either standing reply, so an answer queued under the bare name
  // beats an `always` set for the family. A used-up queue stays in the map as an empty vector,
  // hence the empty() test.
  for (const std::string* key : {&qualified, &call.operation}) {
    auto it = scripts_.find(*key);
    if (it != scripts_.end() && !it->second.empty()) {
      Answer answer = std::move(it->second.front());
      it->second.erase(it->second.begin());
      return answer;
    }
  }
  for (const std::string* key : {&qualified, &call.operation}) {
    auto it = always_.find(*key);
    if (it != always_.end()) return it->second;
  }
  Error error{"NoScriptFor" + call.operation, 0, "no scripted reply for " + qualified};
  return {400, errorEnvelope(error, 400)};
}

void ScriptedTransport::send(ServiceCall call, std::string_view titleId, Completion done) {
  Answer answer = answerFor(call);
  requests_.push_back({call.family, call.operation, call.body, call.sessionTicket,
                       call.entityToken, std::string(titleId)});
  Reply reply = parseEnvelope(answer.httpCode, std::move(answer.body));
  if (holding_) {
    held_.push_back({std::move(done), std::move(reply)});
  } else {
    queue_.push(std::move(done), std::move(reply));
  }
}

bool ScriptedTransport::release(std::size_t index) {
  if (index >= held_.size()) return false;
  Held h = std::move(held_[index]);
  // Later answers move down one place: after release(0), the former index 1 is index 0.
  held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index));
  queue_.push(std::move(h.done), std::move(h.reply));
  return true;
}

void ScriptedTransport::releaseAll() {
  while (release(0)) {
  }
}

const ScriptedTransport::Request& ScriptedTransport::last() const {
  if (requests_.empty()) throw std::out_of_range("ScriptedTransport: no request was sent");
  return requests_.back();
}

std::size_t ScriptedTransport::count(std::string_view operation) const {
  // Only the operation is compared, so equal names from different families count together.
  return static_cast<std::size_t>(std::count_if(
      requests_.begin(), requests_.end(),
      [&](const Request& r) { return r.operation == operation; }));
}

std::vector<ScriptedTransport::Request> ScriptedTransport::requestsFor(
    std::string_view operation) const {
  std::vector<Request> out;
  for (const Request& r : requests_)
    if (r.operation == operation) out.push_back(r);
  return out;
}

std::size_t ScriptedTransport::unused() const {
  std::size_t n = 0;
  // Standing replies and held answers are not counted, only those still queued.
  for (const auto& [key, answers] : scripts_) n += answers.size();
  return n;
}

}  // namespace korvel::backend
