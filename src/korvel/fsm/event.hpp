#pragma once
// Events are interned once per run: a name maps to one key, and dispatch compares keys. The
// table belongs to the World, so names that arrive from outside (a remote peer, a document of
// another device) never grow a table shared by the whole process.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "korvel/engine/value.hpp"

namespace korvel::fsm {

// One interned event name. Events compare by the address of their key.
struct EventKey {
  std::string name;
};
using EventId = const EventKey*;

inline constexpr EventId kNoEvent = nullptr;
// "FINISHED", raised when every action of a state has finished: the same key in every table.
extern const EventKey kFinishedKey;
inline constexpr EventId kFinished = &kFinishedKey;

inline const std::string& eventName(EventId id) {
  static const std::string none;
  return id ? id->name : none;
}

// The event names of one World.
class EventTable {
 public:
  EventTable();
  EventTable(const EventTable&) = delete;
  EventTable& operator=(const EventTable&) = delete;

  // The key of `name`, added when new; "" gives kNoEvent. For names the World's own documents
  // and code declare.
  EventId intern(std::string_view name);
  // The key of `name` when some machine of the World knows it, else kNoEvent. For names that
  // arrive from outside: an event nobody declared cannot cause a transition anyway.
  EventId find(std::string_view name) const;
  std::size_t size() const { return keys_.size(); }

 private:
  std::deque<EventKey> keys_;  // stable addresses
  std::unordered_map<std::string_view, EventId> ids_;
};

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
