#pragma once
// This layer's types, registered into a catalogue by registerAll (catalogue.cpp).
namespace korvel::engine {
class TypeRegistry;
}
namespace korvel::physics {
void registerPhysicsTypes(engine::TypeRegistry& types);
}
