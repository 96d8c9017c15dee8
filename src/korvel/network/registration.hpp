#pragma once
// The network's proxies and actions, registered into a catalogue by registerAll (catalogue.cpp).
namespace korvel::fsm {
class Catalogue;
}
namespace korvel::network {
void registerNetProxy(fsm::Catalogue& c);
void registerNetObjectProxy(fsm::Catalogue& c);
void registerNetworkActions(fsm::Catalogue& c);
void registerNetPool(fsm::Catalogue& c);
}  // namespace korvel::network
