#pragma once
// The back-end client of one device: the title identifier, the logged-in session, and one
// asynchronous call per service operation. Answers are delivered from poll(), which the
// device's frame loop calls once per frame, never from inside call().

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "korvel/backend/envelope.hpp"
#include "korvel/backend/errors.hpp"
#include "korvel/backend/transport.hpp"

namespace korvel::backend {

// The session of the last successful login; set by the login actions from the login result.
struct Session {
  std::string sessionTicket;  // sent as X-Authorization
  std::string entityId;
  std::string entityType;
  std::string entityToken;  // sent as X-EntityToken to families other than "Client"

  bool loggedIn() const { return !sessionTicket.empty(); }
};

class Client {
 public:
  using Callback = std::function<void(const Reply&)>;
  using SuccessCallback = std::function<void(std::string_view dataJson)>;
  using FailureCallback = std::function<void(const Error&)>;
  using LogHook = std::function<void(std::string_view line)>;
  // Hears each answer just before its callback: "Family/Operation", the request body as sent
  // and the answer. The request is kept only while an observer is set.
  using Observer = std::function<void(std::string_view operation, std::string_view request, const Reply& reply)>;

  // A client needs a transport; several clients may share one service, but each device
  // should have its own transport so that its answers arrive on its own frame.
  explicit Client(std::shared_ptr<Transport> transport);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void setTitleId(std::string titleId) { titleId_ = std::move(titleId); }
  const std::string& titleId() const { return titleId_; }

  void setSession(Session session) { session_ = std::move(session); }
  void clearSession() { session_ = {}; }
  const Session& session() const { return session_; }
  bool loggedIn() const { return session_.loggedIn(); }

  // Sends `operation` of `family` ("Client" for nearly everything) with a JSON object body
  // (empty means {}). `done` runs once, from a later poll(). A callback that throws is
  // reported through the log hook and does not stop the other deliveries.
  void call(std::string_view family, std::string_view operation, std::string body,
            Callback done);
  // The same with the answer split into its two outcomes.
  void call(std::string_view family, std::string_view operation, std::string body,
            SuccessCallback onSuccess, FailureCallback onFailure);

  // Delivers the callbacks of the calls that completed since the last poll, in completion
  // order. Never blocks. Calling it from inside a callback does nothing.
  void poll();

  // Calls sent whose callback has not run yet.
  std::size_t inFlight() const;

  // Where the client reports what it cannot hand to a caller (a throwing callback). Defaults
  // to standard error.
  void setLogHook(LogHook hook);
  // For tools (the inspector): see Observer. An observer that throws is reported through the
  // log hook.
  void setObserver(Observer observer);

  // For tools and tests only: polls until no call is in flight or `timeout` passes; true when
  // everything was delivered. The frame loop must use poll().
  bool drain(std::chrono::milliseconds timeout);

  Transport& transport() { return *transport_; }

 private:
  struct State;

  std::shared_ptr<Transport> transport_;
  std::shared_ptr<State> state_;
  std::string titleId_;
  Session session_;
};

}  // namespace korvel::backend
