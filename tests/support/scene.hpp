#pragma once
// A World loaded from an inline scene document, for runtime and action tests.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/engine/world.hpp"
#include "platform/fsm/fsm.hpp"
#include "platform/fsm/loader.hpp"
#include "support/catalogue.hpp"

namespace korvel::test {

class Scene {
 public:
  explicit Scene(const std::string& json, engine::WorldOptions options = {})
      : Scene(json, testing::catalogue(), std::move(options)) {}
  // With a catalogue of the test's own (test actions or components).
  Scene(const std::string& json, const fsm::Catalogue& catalogue, engine::WorldOptions options = {})
      : world([&] {
          options.types = &catalogue;
          return std::move(options);
        }()) {
    notes = fsm::loadScene(catalogue, world, nlohmann::json::parse(json), "scene.json");
  }
  void step(int frames = 1) {
    for (int i = 0; i < frames; ++i) world.step();
  }
  fsm::Fsm& fsm(const std::string& object, const std::string& name = {}) {
    auto* go = world.find(object);
    if (!go) throw std::runtime_error("no object " + object);
    for (auto* f : go->getComponents<fsm::Fsm>())
      if (name.empty() || f->name == name) return *f;
    throw std::runtime_error("no state machine on " + object);
  }
  std::string state(const std::string& object) { return fsm(object).activeStateName(); }
  engine::Value var(const std::string& object, const std::string& variable) {
    auto* v = fsm(object).findVariable(variable);
    if (!v) throw std::runtime_error("no variable " + variable);
    return v->value();
  }
  std::vector<std::string> lines() const { return world.log.lines(); }

  engine::World world;
  std::vector<std::string> notes;
};

// One object "A" with one state machine whose states are given as a JSON array.
inline std::string machine(const std::string& states, const std::string& variables = "[]",
                           const std::string& extra = "") {
  return R"({"name":"t","objects":[{"name":"A","components":[{"type":"Fsm","name":"M","variables":)" + variables +
         R"(,"states":)" + states + extra + "}]}]}";
}

}  // namespace korvel::test
