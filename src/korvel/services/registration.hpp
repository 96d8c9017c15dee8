#pragma once
// The platform services' actions, registered into a catalogue by registerAll (catalogue.cpp).
namespace korvel::fsm {
class Catalogue;
}
namespace korvel::services {
void registerAdverts(fsm::Catalogue& c);
void registerPush(fsm::Catalogue& c);
void registerSignIn(fsm::Catalogue& c);
void registerOsIntegration(fsm::Catalogue& c);
void registerDeviceActions(fsm::Catalogue& c);
}  // namespace korvel::services
