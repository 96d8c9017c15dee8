/*
 * Declares one registration function per group of utilities, so a caller can register them without
 * including their headers. Those shown take a Catalogue for state-machine actions and a
 * TypeRegistry for components.
 */
#pragma once
// The utilities' types, registered into a catalogue by registerAll (catalogue.cpp).
namespace korvel::engine {
// A forward declaration is enough, as the functions below take references.
class TypeRegistry;
}
namespace korvel::fsm {
class Catalogue;
}
namespace korvel::utilities {
void registerWheelSettings(fsm::Catalogue& c);
void registerScreenshots(engine::TypeRegistry& types);
void registerNetworkTimeExample(engine::TypeRegistry& types);
void registerDecals(engine::TypeRegistry& types);
void registerArrayOperator(fsm::Catalogue& c);
void registerHierarchyActions(fsm::Catalogue& c);
void registerVehicleActions(fsm::Catalogue& c);
void registerTeamActions(fsm::Catalogue& c);
void registerTextActions(fsm::Catalogue& c);
void registerNotificationActions(fsm::Catalogue& c);
void registerDeviceValueActions(fsm::Catalogue& c);
void registerCsvReader(fsm::Catalogue& c);
}  // namespace korvel::utilities
