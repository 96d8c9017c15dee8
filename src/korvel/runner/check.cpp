/*
 * Loads a scene into a temporary World and reports the loader's notes as text and an exit code,
 * without running the World.
 */
#include "korvel/runner/check.hpp"

#include <ostream>

#include "korvel/engine/world.hpp"
#include "korvel/fsm/action.hpp"
#include "korvel/fsm/loader.hpp"

namespace korvel::runner {

std::vector<std::string> checkScene(const fsm::Catalogue& catalogue, const std::string& scene) {
  auto doc = fsm::SceneDocument::read(scene);
  auto options = fsm::readDeviceOptions(doc, scene);
  // The World is given only a pointer to the catalogue, and must get it with its options, before
  // loadScene fills it.
  options.types = &catalogue;
  engine::World world(std::move(options));
  return fsm::loadScene(catalogue, world, doc, scene);
}

int check(const fsm::Catalogue& catalogue, const std::string& scene, std::ostream& out) {
  const auto notes = checkScene(catalogue, scene);
  for (auto& n : notes) out << n << '\n';
  out << scene << ": " << (notes.empty() ? "ok" : std::to_string(notes.size()) + " finding(s)") << '\n';
  return notes.empty() ? 0 : 1;
}

}  // namespace korvel::runner
