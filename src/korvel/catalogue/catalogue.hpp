#pragma once
// The whole system in one catalogue: every action, component, enumeration and platform, each
// topic registered by its own function. fsmrun, the tests and the benchmarks build it once at
// start-up and hand it to the loader and the run.

#include "korvel/host/host.hpp"

namespace korvel {

void registerAll(host::Catalogue& c);

}  // namespace korvel
