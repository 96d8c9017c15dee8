#pragma once
// The device stand-ins' types, registered into a catalogue by registerAll (catalogue.cpp).
namespace korvel::engine {
class TypeRegistry;
}
namespace korvel::fsm {
class Catalogue;
}
namespace korvel::devices {
void registerPurchaseService(fsm::Catalogue& c);
void registerDeviceServices(fsm::Catalogue& c);
void registerContentService(fsm::Catalogue& c);
void registerNetworkTime(engine::TypeRegistry& types);
void registerSpawnPools(engine::TypeRegistry& types);
void registerNotificationService(engine::TypeRegistry& types);
void registerKeyboard(engine::TypeRegistry& types);
}  // namespace korvel::devices
