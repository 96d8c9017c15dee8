#pragma once
// Push messaging: the component that registers the device's push token with the back-end once
// per installation and turns messages with data into the global event "PUSH / NEW"; its
// diagnostic twin that only logs; and the action that asks the back-end to notify a player.

#include <string>
#include <string_view>

#include "korvel/devices/push/push_service.hpp"
#include "korvel/engine/game_object.hpp"
#include "korvel/engine/reflection.hpp"
#include "korvel/fsm/action.hpp"
#include "korvel/fsm/params.hpp"

namespace korvel::services {

inline constexpr std::string_view kPushNew = "PUSH / NEW";
inline constexpr std::string_view kPushRegisteredKey = "app_push_register";
// The title the push component talks to unless the scene sets "titleId".
inline constexpr std::string_view kDefaultPushTitleId = "KRV1";

// What both push components share: the fields, the subscription and the message summary.
class PushComponentBase : public engine::Component {
 public:
  std::string pushToken;
  std::string backendId;
  std::string lastMsg;

  void onDestroy() override;

 protected:
  void subscribe();
  void tokenReceived(const std::string& token);
  // Logs the sender and fills the notification part of lastMsg; the data part is the caller's.
  void logSender(const devices::PushMessage& m);
  void notificationPart(const devices::PushMessage& m);
  virtual void afterToken() {}
  virtual void message(const devices::PushMessage& m) = 0;

  template <class C>
  static void describeFields(engine::ComponentBuilder<C>& b) {
    b.field("pushToken", static_cast<std::string C::*>(&C::pushToken));
    b.field("backendId", static_cast<std::string C::*>(&C::backendId));
    b.field("lastMsg", static_cast<std::string C::*>(&C::lastMsg));
  }

 private:
  int tokenSubscription_ = 0, messageSubscription_ = 0;
};

class MsgCatcher final : public PushComponentBase {
 public:
  std::string titleId{kDefaultPushTitleId};  // a setting of the scene, document key "titleId"

  void start() override;
  // Registers the token with the back-end when it can and has not yet on this installation.
  void RegisterForPush();

  static void describe(engine::ComponentBuilder<MsgCatcher>& b);

 protected:
  void afterToken() override { RegisterForPush(); }
  void message(const devices::PushMessage& m) override;
};

class TestPush final : public PushComponentBase {
 public:
  void awake() override { subscribe(); }
  static void describe(engine::ComponentBuilder<TestPush>& b) { describeFields(b); }

 protected:
  void message(const devices::PushMessage& m) override;
};

// The JSON texts of a message's data: its values as an array, the whole map as an object, in
// the service's order.
std::string pushDataValuesJson(const std::vector<std::pair<std::string, std::string>>& data);
std::string pushDataObjectJson(const std::vector<std::pair<std::string, std::string>>& data);

class PushSendNotification final : public fsm::Action {
 public:
  fsm::FsmString pfID;
  fsm::FsmString messTitle;
  fsm::FsmString messText;
  fsm::FsmString messData;

  static void parameters(fsm::ParamBuilder<PushSendNotification>& p);
  void onEnter() override;
};

}  // namespace korvel::services
