#pragma once
// The content loaders, registered into a catalogue by registerAll (catalogue.cpp).
namespace korvel::fsm {
class Catalogue;
}
namespace korvel::content {
void registerContentLoaders(fsm::Catalogue& c);
}  // namespace korvel::content
