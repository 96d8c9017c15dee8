#include "services/services_support.hpp"

#include "korvel/backend/client.hpp"
#include "korvel/fsm/fsm.hpp"
#include "korvel/fsm/loader.hpp"
#include "support/catalogue.hpp"

namespace korvel::test {

using nlohmann::json;

// Each event gets a state of its own, reached by a global transition and named by its index. That
// state appends the event's data to its name, so "PUSH / NEW" with ["gift"] logs heard PUSH /
// NEW["gift"]. FINISHED then leads back to Idle, ready for the next event.
json listener(const std::vector<std::string>& events, const std::string& name) {
  json decl = json::array(), states = json::array({{{"name", "Idle"}}}), global = json::object();
  for (std::size_t i = 0; i < events.size(); ++i) {
    const std::string state = "Heard" + std::to_string(i);
    decl.push_back({{"name", events[i]}, {"global", true}});
    global[events[i]] = state;
    states.push_back(
        {{"name", state},
         {"actions", json::array({{{"type", "GetEventData"}, {"stringData", {{"var", "text"}}}},
                                  {{"type", "FormatString"},
                                   {"format", "heard " + events[i] + "{0}"},
                                   {"variables", json::array({{{"var", "text"}}})},
                                   {"storeResult", {{"var", "line"}}}},
                                  {{"type", "Log"}, {"logLevel", "Info"}, {"text", {{"var", "line"}}}}})},
         {"transitions", {{"FINISHED", "Idle"}}}});
  }
  json fsm = {{"type", "Fsm"},
              {"name", "Listen"},
              {"variables", json::array({{{"name", "text"}, {"type", "string"}, {"value", ""}},
                                         {{"name", "line"}, {"type", "string"}, {"value", ""}}})},
              {"events", decl},
              {"startState", "Idle"},
              {"states", states},
              {"globalTransitions", global}};
  return {{"name", name}, {"components", json::array({fsm})}};
}

json device(json objects, json deviceSection) {
  json d = {{"name", "t"}, {"objects", std::move(objects)}};
  // A null section is left out altogether, so the device keeps its defaults.
  if (!deviceSection.is_null()) d["device"] = std::move(deviceSection);
  return d;
}

json machineObject(json states, json variables, json extraComponents) {
  // The list must hold at least one state, as the first becomes the start state. Its name is read
  // before the list is moved; braces are evaluated left to right, so swapping the two entries
  // would read an emptied value.
  json fsm = {{"type", "Fsm"}, {"name", "M"}, {"variables", std::move(variables)},
              {"startState", states[0]["name"]}, {"states", std::move(states)}};
  json components = json::array({fsm});
  for (auto& c : extraComponents) components.push_back(c);
  return {{"name", "A"}, {"components", components}};
}

Phone::Phone(const json& document, std::shared_ptr<backend::Transport> transport)
    : world([&] {
        auto o = fsm::readDeviceOptions(document, "scene.json");
        return testing::withCatalogue(std::move(o));
      }()) {
  // The client must be in place before the scene loads, so that components can find it as soon as
  // they are created. Without a transport the world has no client.
  if (transport) {
    auto client = std::make_shared<backend::Client>(std::move(transport));
    world.provide<backend::Client>(client);
    // The poller holds a bare pointer, which relies on the world keeping the client it was given.
    world.addPoller([raw = client.get()] { raw->poll(); });
  }
  fsm::loadScene(testing::catalogue(), world, document, "scene.json");
}

void Phone::step(int frames) {
  for (int i = 0; i < frames; ++i) world.step();
}

std::vector<std::string> Phone::linesFrom(std::size_t from) const {
  auto all = lines();
  // The start is capped at the number of lines, so a position past the end gives an empty list.
  return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
}

std::string Phone::state(const std::string& object) {
  auto* go = world.find(object);
  auto* f = go ? go->getComponent<fsm::Fsm>() : nullptr;
  // Thrown for a missing object as well as a missing machine, so a misspelt name fails with a
  // message instead of a null access.
  if (!f) throw std::runtime_error("no state machine on " + object);
  return f->activeStateName();
}

void Phone::send(const std::string& event, const std::string& object) {
  auto* go = world.find(object);
  auto* f = go ? go->getComponent<fsm::Fsm>() : nullptr;
  if (!f) throw std::runtime_error("no state machine on " + object);
  f->sendEvent(event);
}

engine::Value Phone::var(const std::string& name, const std::string& object) {
  auto* go = world.find(object);
  auto* f = go ? go->getComponent<fsm::Fsm>() : nullptr;
  auto* v = f ? f->findVariable(name) : nullptr;
  // A missing object or machine ends here too, under the variable's name.
  if (!v) throw std::runtime_error("no variable " + name);
  return v->value();
}

}  // namespace korvel::test
