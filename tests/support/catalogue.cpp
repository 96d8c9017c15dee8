/*
 * Builds one shared catalogue on first use and never frees it, so static destructors can still use
 * it.
 */
#include "support/catalogue.hpp"

namespace korvel::testing {

const host::Catalogue& catalogue() {
  static const host::Catalogue& c = *[] {
    auto* made = new host::Catalogue;
    registerAll(*made);
    return made;
  }();
  return c;
}

engine::WorldOptions withCatalogue(engine::WorldOptions o) {
  o.types = &catalogue();
  return o;
}

}  // namespace korvel::testing
