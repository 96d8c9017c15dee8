/*
 * Compares tags and names, and has SuperCube components join their registry when enabled and leave
 * it when disabled.
 */
#include "korvel/zones/referees.hpp"

#include "korvel/engine/utf8.hpp"

namespace korvel::zones {

bool sameText(std::string_view a, std::string_view b, bool ignoreCase) {
  if (!ignoreCase) return a == b;
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size())
    if (engine::utf8::toUpper(engine::utf8::next(a, i)) != engine::utf8::toUpper(engine::utf8::next(b, j))) return false;
  // Both texts must end together, so "Cub" doesn't match "cube" although its letters do.
  return i == a.size() && j == b.size();
}

void SuperCube::OnEnable() {
  // The registry must be enabled before its cubes: one enabled earlier is logged and not added.
  auto* referee = SuperCubeReferee::Instance(world());
  if (!referee) {
    world().log.error("SuperCube '" + gameObject().name + "': no SuperCubeReferee has been enabled");
    return;
  }
  referee->Add(this);
}

void SuperCube::OnDisable() {
  if (auto* referee = SuperCubeReferee::Instance(world())) referee->Remove(this);
}

}  // namespace korvel::zones
