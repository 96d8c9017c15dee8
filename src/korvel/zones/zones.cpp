/*
 * Passes trigger contacts on as named messages or writes them to the log. A Zone's three trigger
 * handlers all end in forward, which checks the settings and sends the chosen handler name to the
 * receiver. ZoneMessageReceiver and DebugTrigger are possible ends of that path and take the names
 * they log from objectNameOf. BoxZone adds geometry, read from the box collider on its object at
 * the time of the call.
 */
#include "korvel/zones/zones.hpp"

#include "korvel/engine/world.hpp"
#include "korvel/mesh/geometry.hpp"
#include "korvel/physics/physics.hpp"

namespace korvel::zones {

// A collider on an object named "Crate" and that object itself both give "Crate". An empty
// reference fails both casts and gives an empty string.
std::string objectNameOf(const engine::ObjectRef& other) {
  if (auto* c = dynamic_cast<engine::Component*>(other.get())) return c->gameObject().name;
  if (auto* g = dynamic_cast<engine::GameObject*>(other.get())) return g->name;
  return {};
}

// The order of the checks decides what is reported: a Local zone returns before its receiver is
// looked at, while a sending zone without a live receiver logs an error even if the handler is
// empty.
void Zone::forward(const std::string& handler, const engine::ObjectRef& other) {
  if (triggerType == ZoneTriggerTypes::Local) return;
  auto receiver = messageReceiver.lock();
  if (!receiver || !receiver->alive()) {
    world().log.error("BEX: Zone configured to send messages must have a receiver linked. [Zone: '" + gameObject().name +
                      "']");
    return;
  }
  // An empty handler name is the way to leave one kind of contact unsent.
  if (handler.empty()) return;
  // One count serves enter, stay and exit, so an enter message that comes back as an exit is
  // stopped too.
  if (forwarding_ > 0) {
    // A zone whose receiver hands the message back to it would call itself without end.
    world().log.error("BEX: Zone '" + gameObject().name + "' received its own message '" + handler + "' back; not sent again");
    return;
  }
  // Raised before the send, because the receiver may call this zone again before sendMessage
  // returns. The locked receiver pointer is held until the call is over.
  ++forwarding_;
  receiver->sendMessage(handler, engine::ObjectRef(other), RequireReceivers);
  --forwarding_;
}

// Shared by Zone and BoxZone. For BoxZone, &C::triggerType still has the type of a pointer to a
// Zone member, so the casts turn it into one of C, to match the builder.
template <class C>
void Zone::zoneMembers(engine::ComponentBuilder<C>& b) {
  b.field("triggerType", static_cast<ZoneTriggerTypes C::*>(&C::triggerType));
  b.field("color", static_cast<engine::Color C::*>(&C::color));
  b.field("messageReceiver", static_cast<engine::GameObjectRef C::*>(&C::messageReceiver));
  b.field("RequireReceivers", static_cast<bool C::*>(&C::RequireReceivers));
  b.field("MessageEnterHandler", static_cast<std::string C::*>(&C::MessageEnterHandler));
  b.field("MessageStayHandler", static_cast<std::string C::*>(&C::MessageStayHandler));
  b.field("MessageExitHandler", static_cast<std::string C::*>(&C::MessageExitHandler));
  using Handler = void (C::*)(engine::ObjectRef);
  b.method("OnTriggerEnter", static_cast<Handler>(&C::OnTriggerEnter));
  b.method("OnTriggerStay", static_cast<Handler>(&C::OnTriggerStay));
  b.method("OnTriggerExit", static_cast<Handler>(&C::OnTriggerExit));
}

void Zone::describe(engine::ComponentBuilder<Zone>& b) { zoneMembers(b); }

// The collider's own size, without the object's scale, or zero when there is no box collider.
engine::Vector3 BoxZone::Size() const {
  auto* box = gameObject().getComponent<physics::BoxCollider>();
  return box ? box->size : engine::Vector3{};
}

std::vector<engine::Vector3> BoxZone::Vertices() const {
  auto* box = gameObject().getComponent<physics::BoxCollider>();
  std::vector<engine::Vector3> out;
  if (!box) return out;
  const auto half = box->size * 0.5f;
  // Bits 0, 1 and 2 of i pick the positive side on x, y and z. With size (2,4,6) centred on zero,
  // i = 5 gives (1,-2,3), which transformPoint then takes to world space. Code that joins corners
  // into edges depends on this order.
  for (int i = 0; i < 8; ++i) {
    const engine::Vector3 corner{box->center.x + (i & 1 ? half.x : -half.x), box->center.y + (i & 2 ? half.y : -half.y),
                                 box->center.z + (i & 4 ? half.z : -half.z)};
    out.push_back(transform().transformPoint(corner));
  }
  return out;
}

void BoxZone::describe(engine::ComponentBuilder<BoxZone>& b) {
  zoneMembers(b);
  b.property("Size", [](const BoxZone& z) { return z.Size(); });
  b.property("Vertices", [](const BoxZone& z) {
    engine::ArrayValue a{engine::VarType::Vector3, {}};
    for (auto& v : z.Vertices()) a.items.emplace_back(v);
    return a;
  });
}

void ZoneMessageReceiver::OnZoneEnter(engine::ObjectRef other) {
  world().log.info("Enter Message Received: Triggered by " + objectNameOf(other));
}
void ZoneMessageReceiver::OnZoneStay(engine::ObjectRef other) {
  world().log.info("Stay Message Received: Triggered by " + objectNameOf(other));
}
void ZoneMessageReceiver::OnZoneExit(engine::ObjectRef other) {
  world().log.info("Exit Message Received: Triggered by " + objectNameOf(other));
}

// These are the names a Zone's handler strings must hold for its messages to arrive here.
void ZoneMessageReceiver::describe(engine::ComponentBuilder<ZoneMessageReceiver>& b) {
  b.method("OnZoneEnter", &ZoneMessageReceiver::OnZoneEnter);
  b.method("OnZoneStay", &ZoneMessageReceiver::OnZoneStay);
  b.method("OnZoneExit", &ZoneMessageReceiver::OnZoneExit);
}

void DebugTrigger::OnTriggerEnter(engine::ObjectRef other) {
  world().log.info("Trigger zone entered by: " + objectNameOf(other));
}

void DebugTrigger::OnTriggerStay(engine::ObjectRef other) {
  const auto now = static_cast<float>(world().time.time);
  // One timer serves all contacts of this trigger, so of two objects inside, the one handled first
  // after the interval gets the line. The test is strict: with an interval of 1 and a last line at
  // 3.0, time 4.0 logs nothing and 4.02 does. As _lastTick starts at 0 by default, no stay line
  // appears during the first second of game time.
  if (now - _lastTick > _frequency) {
    _lastTick = now;
    world().log.info("Trigger zone stay triggered by: " + objectNameOf(other));
  }
}

void DebugTrigger::OnTriggerExit(engine::ObjectRef other) {
  world().log.info("Trigger zone exited by: " + objectNameOf(other));
}

void DebugTrigger::describe(engine::ComponentBuilder<DebugTrigger>& b) {
  b.field("MatchTag", &DebugTrigger::MatchTag);
  b.field("_frequency", &DebugTrigger::_frequency);
  // The timer is a described field as well, so its starting value can be set from outside.
  b.field("_lastTick", &DebugTrigger::_lastTick);
  b.method("OnTriggerEnter", &DebugTrigger::OnTriggerEnter);
  b.method("OnTriggerStay", &DebugTrigger::OnTriggerStay);
  b.method("OnTriggerExit", &DebugTrigger::OnTriggerExit);
}

}  // namespace korvel::zones
