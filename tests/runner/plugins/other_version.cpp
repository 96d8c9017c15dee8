// A plugin that says it was built against another Korvel: it must be refused before its
// registration runs (which would fail the test).

#include <cstdlib>

#include "korvel/runner/plugin.hpp"

namespace {
void registerNothing(korvel::host::Catalogue&) { std::abort(); }
}  // namespace

extern "C" __attribute__((visibility("default"))) const KorvelPluginEntry* korvel_plugin() {
  static const KorvelPluginEntry entry{"0.0.0-other", "other", registerNothing};
  return &entry;
}
