#pragma once
// The network layer's types, registered into a catalogue by registerAll (catalogue.cpp).
namespace korvel::fsm {
class Catalogue;
}
namespace korvel::net {
void registerNetworkView(fsm::Catalogue& c);
void registerNetActions(fsm::Catalogue& c);
}  // namespace korvel::net
namespace korvel::objectpool {
void registerObjectPool(fsm::Catalogue& c);
}
