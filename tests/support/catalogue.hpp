#pragma once
// The system's catalogue for the tests: built once for the test program, then only read.

#include "catalogue/catalogue.hpp"

namespace korvel::testing {

inline const host::Catalogue& catalogue() {
  static const host::Catalogue& c = *[] {
    auto* made = new host::Catalogue;
    registerAll(*made);
    return made;
  }();
  return c;
}

// World options that know the whole system's types.
inline engine::WorldOptions withCatalogue(engine::WorldOptions o = {}) {
  o.types = &catalogue();
  return o;
}

}  // namespace korvel::testing
