/*
 * Maps event names to small ids and back under one lock, where an id is the name's position in a
 * list that only grows.
 */
#include "platform/fsm/event.hpp"

#include <deque>
#include <mutex>
#include <unordered_map>

namespace korvel::fsm {

namespace {
// Event names are program vocabulary, not device state: one table for the process.
struct Interner {
  std::mutex mutex;
  // The keys of ids view these strings, and a deque keeps them in place as it grows. The first new
  // name gets id 2.
  std::deque<std::string> names{"", "FINISHED"};
  std::unordered_map<std::string_view, EventId> ids{{"", kNoEvent}, {"FINISHED", kFinished}};
};
Interner& interner() {
  static Interner i;
  return i;
}
}  // namespace

EventId internEvent(std::string_view name) {
  auto& in = interner();
  std::lock_guard lock(in.mutex);
  if (auto it = in.ids.find(name); it != in.ids.end()) return it->second;
  in.names.emplace_back(name);
  const auto id = static_cast<EventId>(in.names.size() - 1);
  in.ids.emplace(in.names.back(), id);
  return id;
}

const std::string& eventName(EventId id) {
  auto& in = interner();
  std::lock_guard lock(in.mutex);
  return id < in.names.size() ? in.names[id] : in.names[0];
}

}  // namespace korvel::fsm
