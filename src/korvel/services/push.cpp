/*
 * Takes push tokens and messages from the device into the game, and lets a state machine send a
 * push to another player. A subscribed component stores the latest token and turns a message into
 * log lines and the text in lastMsg; MsgCatcher also broadcasts the message's data to the state
 * machines. RegisterForPush hands the token to the back end and records success in the
 * preferences, which stops later calls. Sending runs a cloud script on the back end and does not
 * use the device's push service.
 */
#include "korvel/services/push.hpp"

#include <nlohmann/json.hpp>

#include <memory>

#include "korvel/actions/foundation/backend_action.hpp"
#include "korvel/backend/client.hpp"
#include "korvel/backend/codec.hpp"
#include "korvel/backend/records_operations_account.hpp"
#include "korvel/backend/records_operations_events.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/fsm/fsm.hpp"
#include "korvel/services/registration.hpp"

namespace korvel::services {

using devices::PushMessage;
using devices::PushService;

namespace {

// Texts from outside may hold broken UTF-8; they are written with replacement characters
// rather than stopping the handler.
std::string dumpText(const nlohmann::ordered_json& j) {
  // An indent of -1 gives compact text on one line, and false leaves non-ASCII characters
  // unescaped. The library's default error handler would throw on broken UTF-8.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The back-end client's report of a failure: its message, or its name when it has none.
std::string errorReport(const backend::Error& e) { return e.message.empty() ? e.name : e.message; }

// Null when the object has been freed, and also when it is no longer alive but something still
// holds it. A caller that only tests the result keeps no hold on the object, so the test has to be
// repeated after anything that may destroy it.
std::shared_ptr<engine::Object> aliveOrNull(const std::weak_ptr<engine::Object>& w) {
  auto p = w.lock();
  return p && p->alive() ? p : nullptr;
}

}  // namespace

// Keeps the values in the order received and drops the keys: a=1, b=2 gives ["1","2"], and empty
// data gives []. Values of a repeated key all stay.
std::string pushDataValuesJson(const std::vector<std::pair<std::string, std::string>>& data) {
  auto values = nlohmann::ordered_json::array();
  for (auto& [k, v] : data) values.push_back(v);
  return dumpText(values);
}

// Keys stay in the order received, so a=1, b=2 gives {"a":"1","b":"2"}. A repeated key keeps its
// first place and takes its last value.
std::string pushDataObjectJson(const std::vector<std::pair<std::string, std::string>>& data) {
  auto object = nlohmann::ordered_json::object();
  for (auto& [k, v] : data) object[k] = v;
  return dumpText(object);
}

// ---- what both components share ----

void PushComponentBase::subscribe() {
  // Each subscription is tested on its own, 0 meaning none, so calling this again adds no second
  // handler.
  auto& push = PushService::of(world());
  std::weak_ptr<engine::Object> self = weak_from_this();
  if (tokenSubscription_ == 0)
    tokenSubscription_ = push.onTokenReceived([this, self](const std::string& token) {
      if (aliveOrNull(self)) tokenReceived(token);
    });
  if (messageSubscription_ == 0)
    messageSubscription_ = push.onMessageReceived([this, self](const PushMessage& m) {
      if (aliveOrNull(self)) message(m);
    });
}

void PushComponentBase::onDestroy() {
  // The game subscribes for the life of the process; a destroyed component must not be called.
  if (auto* push = world().findState<PushService>()) {
    // findState() gives null when the world holds no push service, and then there is nothing to
    // cancel.
    if (tokenSubscription_) push->unsubscribe(tokenSubscription_);
    if (messageSubscription_) push->unsubscribe(messageSubscription_);
  }
  tokenSubscription_ = messageSubscription_ = 0;
}

void PushComponentBase::tokenReceived(const std::string& token) {
  world().log.info("Backend: Received Registration Token: " + token);
  // Stored before afterToken() runs, so that step can already use the new token.
  pushToken = token;
  afterToken();
}

void PushComponentBase::logSender(const PushMessage& m) {
  world().log.info("Backend: Received a new message from: " + m.from);
}

void PushComponentBase::notificationPart(const PushMessage& m) {
  // Appends to lastMsg without clearing it, which is the caller's part. A message without a
  // notification leaves the text as it stands.
  if (!m.notification) return;
  world().log.info("Backend: Received a notification:");
  lastMsg += "TITLE: " + m.notification->title + "\n";
  lastMsg += "BODY: " + m.notification->body + "\n";
}

// ---- MsgCatcher ----

void MsgCatcher::start() {
  world().log.info("Push Start Get Token");
  // The title is set before subscribing, so it is in place by the time a token arrives. Without a
  // back-end client the component still receives messages.
  if (auto* client = world().service<backend::Client>()) client->setTitleId(titleId);
  subscribe();
}

void MsgCatcher::RegisterForPush() {
  auto& world = this->world();
  world.log.info("Push Register Process " + backendId);
  // Needs both a token and a backendId, and returns without an error otherwise, so it can be
  // called again once the missing one is known. A stored mark above 0 means that an earlier
  // registration succeeded.
  if (pushToken.empty() || backendId.empty() || world.prefs.getInt(kPushRegisteredKey) > 0) return;
  world.log.info("Push Register Process 1");
  auto* client = world.service<backend::Client>();
  if (!client) {
    world.log.info("Backend: api error: no back-end client is provided on this device");
    return;
  }
  backend::AndroidDevicePushNotificationRegistrationRequest r;
  r.DeviceToken = pushToken;
  r.SendPushNotificationConfirmation = true;
  r.ConfirmationMessage = "Push notifications registered successfully";
  // The callbacks take a weak reference and the World, not `this`, because the answer may arrive
  // after the component is destroyed.
  std::weak_ptr<engine::Object> self = weak_from_this();
  engine::World* w = &world;
  client->call(
      backend::ops::AndroidDevicePushNotificationRegistration.family(),
      backend::ops::AndroidDevicePushNotificationRegistration.name(), backend::encode(r),
      [self, w](std::string_view) {
        // An answer for a destroyed component is dropped and the mark stays unset, so a later call
        // sends the registration again. A failed request leaves it unset too.
        if (!aliveOrNull(self)) return;
        w->prefs.setInt(kPushRegisteredKey, 1);
        w->prefs.save();  // the mark must survive a crash of the game as well as a clean exit
        w->log.info("Backend: Push Registration Successful");
      },
      [self, w](const backend::Error& e) {
        if (aliveOrNull(self)) w->log.info("Backend: api error: " + errorReport(e));
      });
}

void MsgCatcher::message(const PushMessage& m) {
  auto& world = this->world();
  // Taken ahead of the broadcast, after which `this` may no longer be valid and the check must not
  // go through it.
  std::weak_ptr<engine::Object> self = weak_from_this();
  logSender(m);
  lastMsg.clear();
  // Tests whether data is present, not whether it has entries: empty data still broadcasts the
  // event, with [] as its text.
  if (m.data) {
    auto data = std::make_shared<fsm::EventData>();
    data->stringData = pushDataValuesJson(*m.data);
    auto& fsms = fsm::FsmSystem::of(world);
    // lastMsg is cleared but not yet filled here, so a machine that reads it while handling the
    // event finds it empty; the values reach it in the event's stringData.
    fsms.broadcast(fsms.events.intern(kPushNew), data);
    // A state machine may have destroyed this component in reaction.
    if (!aliveOrNull(self)) return;
    lastMsg += "DATA: " + pushDataObjectJson(*m.data) + "\n";
    world.log.info("Backend: Received a message with data:");
    for (auto& [key, value] : *m.data) world.log.info("Backend data element: " + key + "," + value);
  }
  notificationPart(m);
}

void MsgCatcher::describe(engine::ComponentBuilder<MsgCatcher>& b) {
  b.copies(&MsgCatcher::titleId);
  describeFields(b);
  b.method("RegisterForPush", &MsgCatcher::RegisterForPush);
  b.load(
      [](MsgCatcher& c, const nlohmann::json& j, engine::LoadContext& ctx) {
        auto it = j.find("titleId");
        // A missing key keeps the titleId the component already has; empty text is refused, so it
        // cannot replace that value.
        if (it == j.end()) return;
        auto _ = ctx.at("titleId");
        if (!it->is_string() || it->get<std::string>().empty()) ctx.fail("the title identifier is non-empty text");
        c.titleId = it->get<std::string>();
      },
      {"titleId"});
}

// ---- TestPush ----

void TestPush::message(const PushMessage& m) {
  // Data is ignored and no event is broadcast here; a message that carries only data leaves
  // lastMsg empty.
  logSender(m);
  lastMsg.clear();
  notificationPart(m);
}

// ---- PushSendNotification ----

void PushSendNotification::parameters(fsm::ParamBuilder<PushSendNotification>& p) {
  p.param("pfID", &PushSendNotification::pfID).tooltip("The back-end identifier of the player to notify");
  p.param("messTitle", &PushSendNotification::messTitle).tooltip("The notification's title");
  p.param("messText", &PushSendNotification::messText).tooltip("The notification's text");
  p.param("messData", &PushSendNotification::messData).tooltip("The data text the notification carries");
}

void PushSendNotification::onEnter() {
  // The four keys and the function name below are what the cloud script receives, so a change to
  // them has to be made in the script as well.
  auto parameter = std::make_shared<backend::JsonValue>(backend::JsonValue::object());
  (*parameter)["targetId"] = pfID.value();
  (*parameter)["title"] = messTitle.value();
  (*parameter)["message"] = messText.value();
  (*parameter)["data"] = messData.value();
  backend::ExecuteCloudScriptRequest r;
  r.FunctionName = "sendPushPlayer";
  r.FunctionParameter = std::move(parameter);
  // The request is handed over and the action moves on; only a failure leaves a trace.
  auto& world = this->world();
  engine::World* w = &world;
  // Copied because the answer can arrive after the action has finished, when pfID may hold another
  // player.
  const std::string target = pfID.value();
  actions::callFor<backend::ExecuteCloudScriptRequest, backend::ExecuteCloudScriptResult>(
      *this, backend::ops::ExecuteCloudScript, r,
      [w, target](const backend::ExecuteCloudScriptResult& result) {
        // The call can succeed while the script itself fails, which is reported inside the result;
        // the second handler covers a call that failed as a whole.
        if (result.Error)
          w->log.warning("PushSendNotification: sendPushPlayer for '" + target + "' failed: " + result.Error->Error +
                         " " + result.Error->Message);
      },
      [w, target](const backend::Error& e) {
        w->log.warning("PushSendNotification: sendPushPlayer for '" + target + "' failed: " + e.name);
      });
  finish();
}

void registerPush(fsm::Catalogue& c) {
  c.component<MsgCatcher>();
  c.component<TestPush>();
  c.actions.add<PushSendNotification>("services");
}

}  // namespace korvel::services
