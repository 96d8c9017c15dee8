#pragma once
// The zones' types, registered into a catalogue by registerAll (catalogue.cpp).
namespace korvel::fsm {
class Catalogue;
}
namespace korvel::zones {
void registerZones(fsm::Catalogue& c);
}  // namespace korvel::zones
