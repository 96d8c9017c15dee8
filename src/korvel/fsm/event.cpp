/*
 * Hands out one key address per event name, so that equal names give equal pointers.
 */
#include "korvel/fsm/event.hpp"

namespace korvel::fsm {

const EventKey kFinishedKey{"FINISHED"};

EventTable::EventTable() { ids_.emplace(kFinishedKey.name, kFinished); }

EventId EventTable::intern(std::string_view name) {
  if (name.empty()) return kNoEvent;
  if (auto it = ids_.find(name); it != ids_.end()) return it->second;
  auto& key = keys_.emplace_back(EventKey{std::string(name)});
  // The map holds views, so it must view the stored key's name, not the caller's `name`.
  ids_.emplace(key.name, &key);
  return &key;
}

EventId EventTable::find(std::string_view name) const {
  if (name.empty()) return kNoEvent;
  auto it = ids_.find(name);
  return it == ids_.end() ? kNoEvent : it->second;
}

}  // namespace korvel::fsm
