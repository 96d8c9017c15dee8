#pragma once
// Small documents for the platform-service tests: a device with the given objects, and a
// listener machine that logs "heard <event>" (with the event's text) for each global event.

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <vector>

#include "korvel/backend/transport.hpp"
#include "korvel/engine/world.hpp"

namespace korvel::test {

// An object with a state machine that logs every one of `events` it hears as
// "heard EVENT [text]" and goes back to waiting.
nlohmann::json listener(const std::vector<std::string>& events, const std::string& name = "Listener");

// {"name": "t", "objects": objects} with an optional device section.
nlohmann::json device(nlohmann::json objects, nlohmann::json deviceSection = nullptr);

// An object "A" with one state machine of the given states (first is the start state).
nlohmann::json machineObject(nlohmann::json states, nlohmann::json variables = nlohmann::json::array(),
                             nlohmann::json extraComponents = nlohmann::json::array());

// One device loaded from a document (its "device" section included), with the system's types.
struct Phone {
  // With a back-end client on `transport` when one is given, polled each frame.
  explicit Phone(const nlohmann::json& document, std::shared_ptr<backend::Transport> transport = nullptr);
  void step(int frames = 1);
  std::vector<std::string> lines() const { return world.log.lines(); }
  // Lines from the `from`-th on, to look at what happened since.
  std::vector<std::string> linesFrom(std::size_t from) const;
  template <class T>
  T& component(const std::string& object) {
    auto* go = world.find(object);
    T* c = go ? go->getComponent<T>() : nullptr;
    if (!c) throw std::runtime_error("no such component on " + object);
    return *c;
  }
  std::string state(const std::string& object = "A");
  void send(const std::string& event, const std::string& object = "A");
  engine::Value var(const std::string& name, const std::string& object = "A");

  engine::World world;
};

}  // namespace korvel::test
