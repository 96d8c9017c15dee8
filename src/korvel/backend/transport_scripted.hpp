#pragma once
// A back-end for unit tests: records every request in order and answers from a script.
//
//   auto script = std::make_shared<ScriptedTransport>();
//   backend::Client client(script);
//   script->reply("LoginWithAndroidDeviceID", R"({"BackendId":"A1","SessionTicket":"T"})");
//   script->fail("LoginWithEmailAddress", "InvalidUsernameOrPassword");
//   ... run frames ...
//   EXPECT_EQ(script->last().json()["TitleId"], "T1");
//
// Replies queue per operation and are used once each, in order; an operation with an empty
// queue answers its `always` reply if one is set, else the error "NoScriptFor<Operation>".
// A key may also be "Family/Operation" to script one family only; it wins over the bare name.
// Answers go through the real envelope parser, so a reply whose data is not JSON arrives as
// InvalidResponse, as it would over the wire.
//
// With hold(true), answers wait until the test releases them (release(i) takes the i-th
// held answer, 0 = oldest), so late and out-of-order answers can be staged. Released and
// unheld answers alike are delivered by the next poll().

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "korvel/backend/errors.hpp"
#include "korvel/backend/transport.hpp"

namespace korvel::backend {

class ScriptedTransport final : public Transport {
 public:
  struct Request {
    std::string family;
    std::string operation;
    std::string body;
    std::string sessionTicket;
    std::string entityToken;
    std::string titleId;  // the client's title identifier when the call was made

    // The body parsed; a body that is not JSON yields a discarded value.
    nlohmann::json json() const;
  };

  // Queues a success whose data is `dataJson`.
  ScriptedTransport& reply(std::string_view operation, std::string_view dataJson = "{}");
  // Queues a failure. A known name gets its number and HTTP status; an unknown one is sent
  // as given (a hosted service may use names we do not know).
  ScriptedTransport& fail(std::string_view operation, std::string_view errorName,
                          std::string_view message = {});
  ScriptedTransport& fail(std::string_view operation, ErrorCode code,
                          std::string_view message = {});
  // Queues an answer exactly as a service would send it (status and envelope text).
  ScriptedTransport& raw(std::string_view operation, int httpCode, std::string_view body);
  // A success used whenever the operation's queue is empty.
  ScriptedTransport& always(std::string_view operation, std::string_view dataJson = "{}");

  void hold(bool on = true) { holding_ = on; }
  std::size_t held() const { return held_.size(); }
  // Releases the i-th held answer (0 = oldest); false when there is none.
  bool release(std::size_t index = 0);
  void releaseAll();

  const std::vector<Request>& requests() const { return requests_; }
  // The most recent request; throws std::out_of_range when there is none.
  const Request& last() const;
  std::size_t count(std::string_view operation) const;
  // Requests of one operation, in order.
  std::vector<Request> requestsFor(std::string_view operation) const;
  void clearRequests() { requests_.clear(); }
  // Answers still scripted and unused, over all operations.
  std::size_t unused() const;

  void send(ServiceCall call, std::string_view titleId, Completion done) override;
  void poll() override { queue_.deliver(); }

 private:
  struct Answer {
    int httpCode;
    std::string body;
  };
  struct Held {
    Completion done;
    Reply reply;
  };

  ScriptedTransport& enqueue(std::string_view key, Answer answer);
  Answer answerFor(const ServiceCall& call);

  std::map<std::string, std::vector<Answer>, std::less<>> scripts_;
  std::map<std::string, Answer, std::less<>> always_;
  std::vector<Request> requests_;
  std::vector<Held> held_;
  bool holding_ = false;
  DeliveryQueue queue_;
};

}  // namespace korvel::backend
