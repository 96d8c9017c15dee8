#pragma once
// What the device-service stand-ins of one World recorded, as JSON for `fsmrun run --dump`:
// only the services the run used appear.

#include <nlohmann/json.hpp>

namespace korvel::engine {
class World;
}

namespace korvel::devices {

nlohmann::json recordings(const engine::World& world);

}  // namespace korvel::devices
