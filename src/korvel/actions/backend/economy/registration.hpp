/*
 * Declares one registration function per group of economy actions. Each takes the catalogue by
 * reference, so the forward declaration is enough and a file that includes this one does not need
 * the catalogue's definition.
 */
#pragma once
// The economy actions, registered into a catalogue by registerAll (catalogue.cpp).
namespace korvel::fsm {
class Catalogue;
}
namespace korvel::actions {
void registerStatisticsActions(fsm::Catalogue& c);
void registerStoreActions(fsm::Catalogue& c);
void registerPurchaseActions(fsm::Catalogue& c);
void registerInventoryActions(fsm::Catalogue& c);
void registerRecordReaders(fsm::Catalogue& c);
void registerTradingActions(fsm::Catalogue& c);
void registerMatchmakingActions(fsm::Catalogue& c);
void registerEventActions(fsm::Catalogue& c);
void registerFriendActions(fsm::Catalogue& c);
void registerCharacterActions(fsm::Catalogue& c);
}  // namespace korvel::actions
