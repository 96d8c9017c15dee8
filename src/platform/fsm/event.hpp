#pragma once
// Events are interned once: names map to small ids, and dispatch compares ids.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/value.hpp"

namespace korvel::fsm {

using EventId = std::uint32_t;
inline constexpr EventId kNoEvent = 0;
inline constexpr EventId kFinished = 1;  // "FINISHED", raised when every action of a state has finished

EventId internEvent(std::string_view name);  // "" gives kNoEvent
const std::string& eventName(EventId id);

// What accompanies an event into the receiving state machine.
struct EventData {
  std::string stringData;
  int intData = 0;
  float floatData = 0;
  bool boolData = false;
  engine::ObjectRef objectData;
  engine::GameObjectRef gameObjectData;
  std::vector<engine::Value> values;  // remote events that carry a list of values
  engine::GameObjectRef sentBy;       // the object whose state machine sent it, when one did
};
using EventDataRef = std::shared_ptr<const EventData>;

}  // namespace korvel::fsm
