#include "korvel/backend/client.hpp"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <thread>

namespace korvel::backend {

// What the completions reach. Completions hold it weakly, so a client destroyed with calls in
// flight simply drops their callbacks.
struct Client::State {
  std::size_t inFlight = 0;
  bool polling = false;
  bool alive = true;  // cleared by ~Client: a poll that outlives its client delivers no more
  LogHook log;
  Observer observer;

  void report(std::string_view line) const {
    if (log) {
      try {
        log(line);
        return;
      } catch (...) {
        // A failing log hook must not take the frame loop down; fall back to stderr.
      }
    }
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  }
};

Client::Client(std::shared_ptr<Transport> transport)
    : transport_(std::move(transport)), state_(std::make_shared<State>()) {
  if (!transport_) throw std::invalid_argument("backend::Client needs a transport");
}

Client::~Client() { state_->alive = false; }

void Client::call(std::string_view family, std::string_view operation, std::string body,
                  Callback done) {
  ServiceCall call;
  call.family = std::string(family);
  call.operation = std::string(operation);
  call.body = body.empty() ? std::string("{}") : std::move(body);
  if (session_.loggedIn()) call.sessionTicket = session_.sessionTicket;
  if (family != "Client") call.entityToken = session_.entityToken;

  std::string label = call.family + "/" + call.operation;
  std::string request = state_->observer ? call.body : std::string();
  ++state_->inFlight;
  std::weak_ptr<State> weak = state_;
  auto completion = [weak, label = std::move(label), request = std::move(request),
                     done = std::move(done)](Reply reply) {
    std::shared_ptr<State> state = weak.lock();
    if (!state || !state->alive) return;  // the client is gone: nobody to tell
    if (state->inFlight > 0) --state->inFlight;
    if (state->observer) {
      try {
        state->observer(label, request, reply);
      } catch (const std::exception& e) {
        state->report("backend: the observer of " + label + " threw: " + e.what());
      } catch (...) {
        state->report("backend: the observer of " + label + " threw");
      }
    }
    if (!done) return;
    try {
      done(reply);
    } catch (const std::exception& e) {
      state->report("backend: the callback of " + label + " threw: " + e.what());
    } catch (...) {
      state->report("backend: the callback of " + label + " threw a non-standard exception");
    }
  };
  try {
    transport_->send(std::move(call), titleId_, std::move(completion));
  } catch (...) {
    --state_->inFlight;
    throw;
  }
}

void Client::call(std::string_view family, std::string_view operation, std::string body,
                  SuccessCallback onSuccess, FailureCallback onFailure) {
  call(family, operation, std::move(body),
       [onSuccess = std::move(onSuccess), onFailure = std::move(onFailure)](const Reply& r) {
         if (r.ok()) {
           if (onSuccess) onSuccess(r.data());
         } else if (onFailure) {
           onFailure(r.error());
         }
       });
}

void Client::poll() {
  // A callback may destroy this client; keep what the delivery needs alive, and touch no
  // member after the transport returns.
  std::shared_ptr<State> state = state_;
  std::shared_ptr<Transport> transport = transport_;
  if (state->polling) return;
  state->polling = true;
  try {
    transport->poll();
  } catch (const std::exception& e) {
    state->report(std::string("backend: transport poll failed: ") + e.what());
  } catch (...) {
    state->report("backend: transport poll failed");
  }
  state->polling = false;
}

std::size_t Client::inFlight() const { return state_->inFlight; }

void Client::setLogHook(LogHook hook) { state_->log = std::move(hook); }

void Client::setObserver(Observer observer) { state_->observer = std::move(observer); }

bool Client::drain(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::shared_ptr<State> state = state_;
  std::shared_ptr<Transport> transport = transport_;
  for (;;) {
    poll();
    if (state->inFlight == 0) return true;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    transport->wait(std::min(left, std::chrono::milliseconds(10)));
    std::this_thread::yield();
  }
}

}  // namespace korvel::backend
