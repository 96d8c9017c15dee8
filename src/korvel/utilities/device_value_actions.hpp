#pragma once
// Device values and small switches: the hashed Android identifier, the screen's density and
// cut-outs, the networking client's remote-call cache, a chat connection, a JSON field, and
// the placeholders that only finish.

#include "korvel/fsm/action.hpp"

namespace korvel::utilities {

class GetDeviceID final : public fsm::Action {
 public:
  fsm::FsmBool old;
  fsm::FsmString deviceId;

  static void parameters(fsm::ParamBuilder<GetDeviceID>& p);
  void onEnter() override;
};

class GetDpi final : public fsm::Action {
 public:
  fsm::FsmFloat dpi;
  static void parameters(fsm::ParamBuilder<GetDpi>& p);
  void onEnter() override;
};

class ScreenCutout final : public fsm::Action {
 public:
  fsm::FsmArray arrayRect{engine::VarType::Rect};
  static void parameters(fsm::ParamBuilder<ScreenCutout>& p);
  void onEnter() override;
};

class NetRpcCache final : public fsm::Action {
 public:
  fsm::FsmBool enable;
  static void parameters(fsm::ParamBuilder<NetRpcCache>& p);
  void onEnter() override;
};

class PChatConnectToRegion final : public fsm::Action {
 public:
  fsm::FsmString chatAppVersion{"1.0"};
  static void parameters(fsm::ParamBuilder<PChatConnectToRegion>& p);
  void onEnter() override;
};

class GetJsonValue final : public fsm::EveryFrameAction {
 public:
  fsm::FsmString jsonVariable;
  fsm::FsmString keyName;
  fsm::FsmString stringValue{fsm::none};

  static void parameters(fsm::ParamBuilder<GetJsonValue>& p);

 protected:
  void doWork() override;
};

// Waits for an authentication result that nothing asks for: its enter step does nothing.
class GameCanterGetID final : public fsm::Action {
 public:
  fsm::FsmString playerID;
  fsm::FsmEvent errorEvent;
  static void parameters(fsm::ParamBuilder<GameCanterGetID>& p);
};

class KeyboardCharacterLimit final : public fsm::Action {
 public:
  fsm::FsmBool storeResult;
  static void parameters(fsm::ParamBuilder<KeyboardCharacterLimit>& p);
  void onEnter() override { finish(); }
};

class ScrollPoolSetCountItems final : public fsm::Action {
 public:
  static void parameters(fsm::ParamBuilder<ScrollPoolSetCountItems>&) {}
  void onEnter() override { finish(); }
};

class TrackerProduct final : public fsm::Action {
 public:
  static void parameters(fsm::ParamBuilder<TrackerProduct>&) {}
  void onEnter() override { finish(); }
};

// The `name` of the first element of the `events` array of the JSON text; nothing, with the
// reason in `error`, when the text is not of that shape.
std::optional<std::string> firstEventName(std::string_view json, std::string& error);

void registerDeviceValueActions(fsm::Catalogue& c);

}  // namespace korvel::utilities
