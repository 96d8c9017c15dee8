#include "korvel/actions/foundation/backend_action.hpp"

#include "korvel/engine/world.hpp"
#include "korvel/fsm/fsm.hpp"

namespace korvel::actions {

std::string formatSuccessLine(std::string_view phrase, bool client) {
  std::string line = "TARQLog - ";
  line += phrase;
  line += client ? " was successful (Client)!" : " was successful!";
  return line;
}

std::string formatErrorLine(std::string_view phrase, std::string_view error, bool client) {
  std::string line = "TARQLog - There was an error ";
  line += phrase;
  line += client ? " (Client)! The error is: '" : "! The error is: '";
  line += error;
  line += "'!";
  return line;
}

namespace {
constexpr std::string_view kNoClient = "no back-end client is provided on this device";

// The machine, while it and its World are alive; the action lives exactly as long as it.
std::shared_ptr<engine::Object> lockAlive(const std::weak_ptr<engine::Object>& machine) {
  auto m = machine.lock();
  return m && m->alive() ? m : nullptr;
}
}  // namespace

backend::Client* BackendActionBase::client() const { return world().service<backend::Client>(); }

const engine::Culture& BackendActionBase::culture() const { return world().culture(); }

void BackendActionBase::info(std::string_view line) const { world().log.info(line); }

void BackendActionBase::reportNoClient() const { actionError(kNoClient); }

bool BackendActionBase::setTitleId(const std::string& titleId) {
  auto* c = client();
  if (!c) return false;
  c->setTitleId(titleId);
  return true;
}

void failLater(fsm::Action& action, backend::Error error, FailureFn onFailure) {
  std::weak_ptr<engine::Object> machine = action.fsm().weak_from_this();
  action.world().invoke(
      0,
      [machine, error = std::move(error), onFailure = std::move(onFailure)] {
        if (auto keep = lockAlive(machine)) onFailure(error);
      },
      machine);
}

void sendFor(fsm::Action& action, const backend::OperationInfo& op, std::string body, SuccessFn onSuccess,
             FailureFn onFailure) {
  std::weak_ptr<engine::Object> machine = action.fsm().weak_from_this();
  auto* c = action.world().service<backend::Client>();
  if (!c) {
    action.actionError(kNoClient);
    failLater(action, backend::makeError(backend::ErrorCode::ServiceUnavailable), std::move(onFailure));
    return;
  }
  c->call(
      op.family, op.name, std::move(body),
      [machine, onSuccess = std::move(onSuccess)](std::string_view data) {
        if (auto keep = lockAlive(machine)) onSuccess(data);
      },
      [machine, onFailure = std::move(onFailure)](const backend::Error& e) {
        if (auto keep = lockAlive(machine)) onFailure(e);
      });
}

void BackendActionBase::fail(const backend::Error& e, const BackendOptions& o) {
  info(formatErrorLine(o.errorPhrase.empty() ? o.phrase : o.errorPhrase, e.name, o.clientOnError));
  error = e.name;
  // Fired as fire() does; a failure that no transition takes is a fault a strict run counts.
  const bool handled = !errorEvent.empty() && fsm().sendEvent(errorEvent.id);
  if (!handled)
    world().log.fault(engine::LogLevel::Error,
                      fsm().label() + " : " + state().name + " : " + typeName() + " : " + e.name + " was not handled");
  if (o.finishOnFailure) finish();
}

void BackendActionBase::send(const backend::OperationInfo& op, std::string body, const BackendOptions& o,
                             SuccessFn onData) {
  sendFor(*this, op, std::move(body), std::move(onData), [this, o](const backend::Error& e) { fail(e, o); });
}

void BackendActionBase::sendRequest(const backend::OperationInfo& op, std::string body, const BackendOptions& o,
                                    std::shared_ptr<void> run) {
  send(op, std::move(body), o, [this, run = std::move(run)](std::string_view data) { received(data, run.get()); });
}

void BackendActionBase::received(std::string_view, void*) {}

void BackendActionBase::failUndecodable(const backend::DecodeError& e, const BackendOptions& o) {
  fail(backend::makeError(backend::ErrorCode::InvalidResponse, e.message()), o);
}

void BackendActionBase::logSuccess(const BackendOptions& o) const {
  if (log) info(formatSuccessLine(o.phrase, o.clientOnSuccess));
}

void BackendActionBase::closingParameter(fsm::ParamRef&& p, std::string_view tooltip) { p.tooltip(std::string(tooltip)); }

}  // namespace korvel::actions
