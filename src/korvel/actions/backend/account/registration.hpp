#pragma once
// The account actions, registered into a catalogue by registerAll (catalogue.cpp).
namespace korvel::fsm {
class Catalogue;
}
namespace korvel::actions {
void registerLoginActions(fsm::Catalogue& c);
void registerAccountInfoActions(fsm::Catalogue& c);
void registerDataActions(fsm::Catalogue& c);
void registerDataShortcuts(fsm::Catalogue& c);
void registerLinkingActions(fsm::Catalogue& c);
void registerDataReaders(fsm::Catalogue& c);
}  // namespace korvel::actions
