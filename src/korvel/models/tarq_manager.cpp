/*
 * Looks up the settings slots that one world keeps for itself.
 */
#include "korvel/models/tarq_manager.hpp"

#include "korvel/engine/world.hpp"

namespace korvel::models {

TARQ_Manager::Shared& TARQ_Manager::of(engine::World& world) { return world.state<Shared>(); }

}  // namespace korvel::models
