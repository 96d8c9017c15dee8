#pragma once
// The system's catalogue for the tests: built once for the test program, then only read.

#include "korvel/catalogue/catalogue.hpp"
#include "korvel/engine/world.hpp"

namespace korvel::testing {

const host::Catalogue& catalogue();

// World options that know the whole system's types.
engine::WorldOptions withCatalogue(engine::WorldOptions o = {});

}  // namespace korvel::testing
