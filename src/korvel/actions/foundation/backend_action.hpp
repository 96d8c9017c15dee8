#pragma once
// The skeleton of every back-end action, written once. An action states only what is particular
// to it: its operation, its phrase, its parameters, the request it builds and the outputs it
// writes; any departure from the common path is one named option.
//
//   class TARQActionsClientGetTitleData final
//       : public BackendAction<TARQActionsClientGetTitleData, backend::ops::GetTitleData> {
//    public:
//     FsmArray keys{VarType::String};
//     FsmArray Data_Keys{VarType::String}, Data_Values{VarType::String};
//     static constexpr BackendOptions options{.phrase = "Getting Title Data"};
//     static void fields(ParamBuilder<Self>& p) {
//       p.in("keys", &Self::keys).required().tooltip("The keys to read");
//       p.out("Data_Keys", &Self::Data_Keys).tooltip("The keys read");
//       p.out("Data_Values", &Self::Data_Values).tooltip("The values, in the order of the keys");
//     }
//     Request request() const { return {.Keys = wholeOrAbsent(keys)}; }
//     void write(const Result& r) { splitMap(r.Data, Data_Keys, Data_Values); }
//   };
//   // and in the topic's registration function: c.actions.add<TARQActionsClientGetTitleData>("backend");
//
// The skeleton appends `error`, `log`, [the outcome events], `errorEvent` to the parameters.
//
// Enter: [set the client's title identifier] -> request() -> send, return unfinished.
//   request() may return std::optional<Request>: nullopt sends nothing (the action waits, as
//   when none of several request forms applies). An action without request() sends an empty
//   request.
// Success: decode -> [adopt the session] -> [success line, when lineBeforeOutputs] -> write()
//   -> success line (when `log`) -> outcome event -> finish.
// Failure: error line (always) -> `error` = the error's name -> fire `errorEvent` -> [finish].
//
// Hooks an action may define (all optional):
//   static void fields(ParamBuilder<Self>&)      inputs and outputs, in declaration order
//   static void outcomeEvents(ParamBuilder<Self>&) events between `log` and `errorEvent`
//   Request request()                            or std::optional<Request>
//   void write(const Result&)                    or write(const Result&, Run&)
//   struct Run { ... }                           a per-run object made at enter, handed to write()
//   std::string successLine(const Result&)       a success line of the action's own wording
//   FsmEvent outcome(const Result&)              the event fired after the success line
//   refuse(code, message)                        (inherited) from request(), then return nothing:
//                                                a request that cannot be expressed fails locally
//   bool run() / void run()                      for actions without a request (kNoRequest):
//                                                the enter work; false = stop unfinished
//
// Answers arrive on the World's frame. A callback whose state machine (or World) is gone is
// dropped; one that arrives after its state was left still writes its outputs and fires its
// event, which the machine handles in whatever state it is in. A second entry sends a second
// request; nothing is retried.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "korvel/actions/foundation/conversions.hpp"
#include "korvel/backend/client.hpp"
#include "korvel/backend/operation.hpp"
#include "korvel/backend/records_account.hpp"
#include "korvel/fsm/action.hpp"

namespace korvel::actions {

using engine::VarType;
using fsm::FsmArray;
using fsm::FsmBool;
using fsm::FsmEnum;
using fsm::FsmEvent;
using fsm::FsmFloat;
using fsm::FsmInt;
using fsm::FsmObject;
using fsm::FsmString;
using fsm::ParamBuilder;

// Every way a back-end action departs from the common path, each one named.
struct BackendOptions {
  std::string_view phrase{};        // the operation phrase of the success and error lines
  std::string_view errorPhrase{};   // a different phrase in the error line (empty: `phrase`)
  bool clientOnSuccess = true;      // the success line ends " (Client)!" rather than "!"
  bool clientOnError = true;        // the error line reads "... (Client)! The error is ..."
  bool lineBeforeOutputs = false;   // the success line comes before the outputs are written
  bool setsTitleId = false;         // enter first sets the client's title identifier to `titleID`
  bool adoptsSession = false;       // success makes the result's session the client's session
  bool finishOnFailure = false;     // failure finishes the action after firing `errorEvent`
  bool logFlag = true;              // declares `log`; without it there is never a success line
  bool errorParameters = true;      // declares `error` and `errorEvent`
};

// The logins and the registration: they set the title identifier and keep the session.
constexpr BackendOptions loginOptions(std::string_view phrase) {
  return {.phrase = phrase, .setsTitleId = true, .adoptsSession = true};
}

// The operation of actions that send no request: their work is `run()` in the enter step.
inline constexpr backend::Operation<backend::EmptyRecord, backend::EmptyRecord> kNoRequest{
    backend::OperationInfo{"", "", backend::OperationAuth::None}};

// "TARQLog - <phrase> was successful (Client)!"
std::string formatSuccessLine(std::string_view phrase, bool client = true);
// "TARQLog - There was an error <phrase> (Client)! The error is: '<error>'!"
std::string formatErrorLine(std::string_view phrase, std::string_view error, bool client = true);

// Makes the session of a login (or registration) result the client's session, so that later
// requests are authenticated: the ticket, and the entity and its token when the result has them.
template <class R>
void adoptSession(backend::Client& client, const R& result) {
  backend::Session s;
  s.sessionTicket = result.SessionTicket;
  if (result.EntityToken) {
    s.entityToken = result.EntityToken->EntityToken;
    if (const auto& e = result.EntityToken->Entity) {
      s.entityId = e->Id;
      s.entityType = e->Type.value_or(e->TypeString.value_or(std::string()));
    }
  }
  client.setSession(std::move(s));
}

// The one guarded back-end call, for the skeleton and for any action that talks to the back-end
// outside it. The callbacks run on the World's frame and only while `action`'s state machine
// (and its World) lives; otherwise they are dropped. Without a client on the device the action
// reports the misconfiguration and the failure callback gets "ServiceUnavailable", later in the
// frame as an answer would arrive.
using SuccessFn = std::function<void(std::string_view dataJson)>;
using FailureFn = std::function<void(const backend::Error&)>;
// Hands `error` to `onFailure` on a later frame, as a service refusal would arrive; dropped when
// the action's state machine is gone by then.
void failLater(fsm::Action& action, backend::Error error, FailureFn onFailure);
void sendFor(fsm::Action& action, const backend::OperationInfo& op, std::string body, SuccessFn onSuccess,
             FailureFn onFailure);

// The typed form: encodes the request and decodes the answer. An answer that does not decode
// as the result is a failure, "InvalidResponse".
template <class Req, class Res>
void callFor(fsm::Action& action, const backend::Operation<Req, Res>& op, const Req& request,
             std::function<void(const Res&)> onResult, FailureFn onFailure) {
  auto failure = std::make_shared<FailureFn>(std::move(onFailure));
  sendFor(
      action, op.info, backend::encode(request),
      [onResult = std::move(onResult), failure](std::string_view data) {
        auto decoded = backend::decode<Res>(data);
        if (!decoded) {
          // A broken answer is a failure like any other, never a crash or a half-written success.
          (*failure)(backend::makeError(backend::ErrorCode::InvalidResponse, decoded.error().message()));
          return;
        }
        onResult(decoded.value());
      },
      [failure](const backend::Error& e) { (*failure)(e); });
}

// What does not depend on the action's types: the closing parameters, the lines and the failure
// path.
class BackendActionBase : public fsm::Action {
 public:
  FsmString error;
  bool log = false;
  FsmEvent errorEvent;

 protected:
  // The device's back-end client; nullptr when the host provided none.
  backend::Client* client() const;
  const engine::Culture& culture() const;
  void info(std::string_view line) const;

  // Sets the client's title identifier; false when there is no client.
  bool setTitleId(const std::string& titleId);
  void reportNoClient() const;
  void fail(const backend::Error& e, const BackendOptions& o);
  void logSuccess(const BackendOptions& o) const;
  // Sends `body` as `op`: the answer's data goes to `onData`, a failure takes the failure path.
  void send(const backend::OperationInfo& op, std::string body, const BackendOptions& o, SuccessFn onData);
  // The same for the skeleton: the answer's data goes to `received` with `run`, the per-run
  // object (may be empty). One callback type for every action, so no action's own code
  // instantiates a callback wrapper.
  void sendRequest(const backend::OperationInfo& op, std::string body, const BackendOptions& o,
                   std::shared_ptr<void> run);
  virtual void received(std::string_view data, void* run);
  // An answer that does not decode as the result: a failure, "InvalidResponse".
  void failUndecodable(const backend::DecodeError& e, const BackendOptions& o);

  static void closingParameter(fsm::ParamRef&& p, std::string_view tooltip);
};

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
struct NoRun {};
template <class Self>
struct RunOf {
  using type = NoRun;
};
template <class Self>
  requires requires { typename Self::Run; }
struct RunOf<Self> {
  using type = typename Self::Run;
};
}  // namespace detail

template <class Derived, const auto& Op = kNoRequest>
class BackendAction : public BackendActionBase {
 public:
  using Self = Derived;
  using Operation = std::remove_cvref_t<decltype(Op)>;
  using Request = typename Operation::Request;
  using Result = typename Operation::Result;
  // Every real operation has a name; kNoRequest has none. (Comparing addresses here is not a
  // constant expression for every compiler setting, e.g. with the address sanitizer.)
  static constexpr bool kSendsRequest = !Op.info.name.empty();

  static constexpr BackendOptions opts() {
    if constexpr (requires { Derived::options; }) return Derived::options;
    else return BackendOptions{};
  }

  static void parameters(ParamBuilder<Derived>& p) {
    constexpr BackendOptions o = opts();
    if constexpr (requires { Derived::fields(p); }) Derived::fields(p);
    if constexpr (o.errorParameters)
      closingParameter(p.misc("error", &BackendActionBase::error),
                       "Receives the name of the error when the request fails");
    if constexpr (o.logFlag)
      closingParameter(p.misc("log", &BackendActionBase::log), "Write a line to the log when the request succeeds");
    if constexpr (requires { Derived::outcomeEvents(p); }) Derived::outcomeEvents(p);
    if constexpr (o.errorParameters)
      closingParameter(p.misc("errorEvent", &BackendActionBase::errorEvent), "Sent when the request fails");
  }

  void onEnter() override {
    constexpr BackendOptions o = opts();
    if constexpr (o.setsTitleId) {
      // A request without a client reports itself when it is sent; a local action reports here.
      if (!setTitleId(self().titleID.value()) && !kSendsRequest) reportNoClient();
    }
    if constexpr (!kSendsRequest) {
      if constexpr (requires { { self().run() } -> std::same_as<bool>; }) {
        if (!self().run()) return;
      } else if constexpr (requires { self().run(); }) {
        self().run();
      }
      if (!o.phrase.empty()) logSuccess(o);
      finish();
    } else {
      auto request = buildRequest();
      if (!request) return;  // no request form applies: nothing is sent and the action waits
      // Looked up here, not at class scope, where Derived is not complete yet.
      using RunType = typename detail::RunOf<Derived>::type;
      std::shared_ptr<void> run;
      if constexpr (!std::is_same_v<RunType, detail::NoRun>) run = std::make_shared<RunType>();
      sendRequest(Op.info, backend::encode(*request), o, std::move(run));
    }
  }

 protected:
  void received(std::string_view data, void* run) override {
    if constexpr (kSendsRequest) {
      auto decoded = backend::decode<Result>(data);
      if (!decoded) return failUndecodable(decoded.error(), opts());
      using RunType = typename detail::RunOf<Derived>::type;
      if constexpr (std::is_same_v<RunType, detail::NoRun>) {
        detail::NoRun none;
        succeeded(decoded.value(), none);
      } else {
        succeeded(decoded.value(), *static_cast<RunType*>(run));
      }
    }
  }

 protected:
  // Refuses a request the action cannot even express (a stamp that is no date, an option the
  // service has no name for): nothing is sent, and the refusal takes the failure path on a later
  // frame, as the service's own refusal would. Call it from request() and return nothing.
  void refuse(backend::ErrorCode code, std::string message) {
    failLater(*this, backend::makeError(code, std::move(message)), [this](const backend::Error& e) { fail(e, opts()); });
  }

 private:
  Derived& self() { return static_cast<Derived&>(*this); }

  std::optional<Request> buildRequest() {
    if constexpr (requires { self().request(); }) {
      return self().request();  // a Request converts; an optional passes as it is
    } else {
      static_assert(!requires { &Derived::request; }, "request() must take no arguments");
      return Request{};
    }
  }

  template <class RunType>
  void succeeded(const Result& r, RunType& run) {
    constexpr BackendOptions o = opts();
    if constexpr (o.adoptsSession) {
      if (auto* c = client()) adoptSession(*c, r);
    }
    if constexpr (o.lineBeforeOutputs) writeSuccessLine(r);
    if constexpr (requires { self().write(r, run); }) {
      self().write(r, run);
    } else if constexpr (requires { self().write(r); }) {
      self().write(r);
    } else {
      static_assert(!requires { &Derived::write; }, "write() must take (const Result&) or (const Result&, Run&)");
    }
    if constexpr (!o.lineBeforeOutputs) writeSuccessLine(r);
    if constexpr (requires { self().outcome(r); }) fire(self().outcome(r));
    finish();
  }

  void writeSuccessLine(const Result& r) {
    constexpr BackendOptions o = opts();
    if constexpr (o.logFlag) {
      if (!log) return;
      if constexpr (requires { self().successLine(r); }) info(self().successLine(r));
      else logSuccess(o);
    }
  }
};

// The logins: `newAccount` / `existingAccount` after the success line, chosen by the result's
// NewlyCreated flag alone, each announced by its own line when `log` is set.
template <class Derived, const auto& Op>
class LoginAction : public BackendAction<Derived, Op> {
 public:
  FsmEvent newAccount;
  FsmEvent existingAccount;

  static void outcomeEvents(ParamBuilder<Derived>& p) {
    BackendActionBase::closingParameter(p.misc("newAccount", &LoginAction::newAccount),
                                        "Sent after a login that created the account");
    BackendActionBase::closingParameter(p.misc("existingAccount", &LoginAction::existingAccount),
                                        "Sent after a login to an account that already existed");
  }

  FsmEvent outcome(const backend::LoginResult& r) {
    if (this->log) this->info(r.NewlyCreated ? "TARQLog - This is a new account!" : "TARQLog - This is an existing account!");
    return r.NewlyCreated ? newAccount : existingAccount;
  }
};

}  // namespace korvel::actions
