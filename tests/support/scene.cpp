/*
 * Loads a world from scene JSON, steps it, and finds its machines and variables by name, throwing
 * std::runtime_error when a lookup finds nothing. The free functions below paste together the JSON
 * that such a scene is built from.
 */
#include "support/scene.hpp"

#include <stdexcept>
#include <utility>

namespace korvel::test {

Scene::Scene(const std::string& json, engine::WorldOptions options)
    : Scene(json, testing::catalogue(), std::move(options)) {}

Scene::Scene(const std::string& json, const fsm::Catalogue& catalogue, engine::WorldOptions options)
    : world([&] {
        // The world is constructed from the options, so the catalogue has to be in them first. Its
        // address is stored, replacing any types the caller had set.
        options.types = &catalogue;
        return std::move(options);
      }()) {
  notes = fsm::loadScene(catalogue, world, testing::parseJson(json), "scene.json");
}

void Scene::step(int frames) {
  for (int i = 0; i < frames; ++i) world.step();
}

fsm::Fsm& Scene::fsm(const std::string& object, const std::string& name) {
  auto* go = world.find(object);
  if (!go) throw std::runtime_error("no object " + object);
  // An empty name takes the first machine on the object.
  for (auto* f : go->getComponents<fsm::Fsm>())
    if (name.empty() || f->name == name) return *f;
  throw std::runtime_error("no state machine on " + object);
}

std::string Scene::state(const std::string& object) { return fsm(object).activeStateName(); }

engine::Value Scene::var(const std::string& object, const std::string& variable) {
  auto* v = fsm(object).findVariable(variable);
  if (!v) throw std::runtime_error("no variable " + variable);
  return v->value();
}

std::vector<std::string> Scene::lines() const { return world.log.lines(); }

std::string machine(const std::string& states, const std::string& variables, const std::string& extra) {
  // The arguments are pasted in unescaped; extra follows the states array, so it has to begin with
  // a comma.
  return R"({"name":"t","objects":[{"name":"A","components":[{"type":"Fsm","name":"M","variables":)" + variables +
         R"(,"states":)" + states + extra + "}]}]}";
}

Scene oneState(const std::string& actions, const std::string& variables, engine::WorldOptions options) {
  return Scene(machine("[{\"name\":\"S\",\"actions\":[" + actions + "]}]", variables), std::move(options));
}

}  // namespace korvel::test
