#pragma once
// A World loaded from an inline scene document, for runtime and action tests. Compiled once, in
// scene.cpp.

#include <string>
#include <vector>

#include "korvel/engine/world.hpp"
#include "korvel/fsm/fsm.hpp"
#include "korvel/fsm/loader.hpp"
#include "support/catalogue.hpp"
#include "support/json.hpp"

namespace korvel::test {

class Scene {
 public:
  explicit Scene(const std::string& json, engine::WorldOptions options = {});
  // With a catalogue of the test's own (test actions or components).
  Scene(const std::string& json, const fsm::Catalogue& catalogue, engine::WorldOptions options = {});
  void step(int frames = 1);
  fsm::Fsm& fsm(const std::string& object, const std::string& name = {});
  std::string state(const std::string& object);
  engine::Value var(const std::string& object, const std::string& variable);
  std::vector<std::string> lines() const;

  engine::World world;
  std::vector<std::string> notes;
};

// One object "A" with one state machine whose states are given as a JSON array.
std::string machine(const std::string& states, const std::string& variables = "[]", const std::string& extra = "");

// A scene of that object whose machine has one state "S" running `actions` (the items of a JSON
// array, without the brackets).
Scene oneState(const std::string& actions, const std::string& variables = "[]", engine::WorldOptions options = {});

}  // namespace korvel::test
