#pragma once
// Local notifications from state machines: a channel, one pending notification per channel
// (its identifier kept in the device's key-value store under the channel's identifier), and
// cancelling.

#include "korvel/fsm/action.hpp"

namespace korvel::utilities {

class PushNotificationInit final : public fsm::Action {
 public:
  fsm::FsmString idChanel;
  fsm::FsmString description;

  static void parameters(fsm::ParamBuilder<PushNotificationInit>& p);
  void onEnter() override;
};

class PushNotificationSend final : public fsm::Action {
 public:
  fsm::FsmString idChanel;
  fsm::FsmString title;
  fsm::FsmString text;
  fsm::FsmString smallIcon;
  fsm::FsmFloat time;
  fsm::FsmInt number;

  static void parameters(fsm::ParamBuilder<PushNotificationSend>& p);
  void onEnter() override;
};

class PushNotificationCancel final : public fsm::Action {
 public:
  fsm::FsmInt number;

  static void parameters(fsm::ParamBuilder<PushNotificationCancel>& p);
  void onEnter() override;
};

void registerNotificationActions(fsm::Catalogue& c);

}  // namespace korvel::utilities
