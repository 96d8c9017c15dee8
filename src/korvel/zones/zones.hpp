#pragma once
// Zones: a Zone is a trigger volume that, configured to, forwards its trigger enter, stay and
// exit notifications to a receiver object as named messages; ZoneMessageReceiver logs them;
// DebugTrigger logs the trigger contacts of its own object.
//
//   {"type": "Zone", "triggerType": "SendMessage", "messageReceiver": "Receiver",
//    "MessageEnterHandler": "OnZoneEnter", "MessageStayHandler": "OnZoneStay",
//    "MessageExitHandler": "OnZoneExit"}

#include <string>

#include "korvel/engine/enums.hpp"
#include "korvel/engine/reflection.hpp"

namespace korvel::zones {

KORVEL_ENUM(ZoneTriggerTypes, Local, SendMessage)

class Zone : public engine::Component {
 public:
  ZoneTriggerTypes triggerType = ZoneTriggerTypes::Local;
  engine::Color color{0, 255, 255, 0.5f};  // editor drawing only
  engine::GameObjectRef messageReceiver;
  bool RequireReceivers = false;
  std::string MessageEnterHandler;
  std::string MessageStayHandler;
  std::string MessageExitHandler;

  void OnTriggerEnter(engine::ObjectRef other) { forward(MessageEnterHandler, other); }
  void OnTriggerStay(engine::ObjectRef other) { forward(MessageStayHandler, other); }
  void OnTriggerExit(engine::ObjectRef other) { forward(MessageExitHandler, other); }
  static void describe(engine::ComponentBuilder<Zone>& b);

 protected:
  template <class C>
  static void zoneMembers(engine::ComponentBuilder<C>& b);

 private:
  void forward(const std::string& handler, const engine::ObjectRef& other);
  int forwarding_ = 0;  // messages under way: a receiver that sends them back stops here
};

// A zone whose shape is the box collider on its object.
class BoxZone final : public Zone {
 public:
  engine::Vector3 Size() const;
  // The box's eight corners in world space, for drawing it.
  std::vector<engine::Vector3> Vertices() const;
  static void describe(engine::ComponentBuilder<BoxZone>& b);
};

class ZoneMessageReceiver final : public engine::Component {
 public:
  void OnZoneEnter(engine::ObjectRef other);
  void OnZoneStay(engine::ObjectRef other);
  void OnZoneExit(engine::ObjectRef other);
  static void describe(engine::ComponentBuilder<ZoneMessageReceiver>& b);
};

class DebugTrigger final : public engine::Component {
 public:
  std::string MatchTag = "Player";  // not used by any operation
  float _frequency = 1;             // seconds between stay lines
  float _lastTick = 0;              // game time of the last stay line

  void OnTriggerEnter(engine::ObjectRef other);
  void OnTriggerStay(engine::ObjectRef other);
  void OnTriggerExit(engine::ObjectRef other);
  static void describe(engine::ComponentBuilder<DebugTrigger>& b);
};

class ZoneController final : public engine::Component {
 public:
  static void describe(engine::ComponentBuilder<ZoneController>&) {}
};

// The name of the object a collider (or any component) is on; empty for anything else.
std::string objectNameOf(const engine::ObjectRef& other);

}  // namespace korvel::zones
