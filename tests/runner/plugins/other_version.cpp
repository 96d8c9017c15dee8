// A plugin that was built against another Korvel: it must be refused before it is opened, as
// opening it runs its initialisers (this one's would end the test program).

#include <cstdlib>

#include "korvel/runner/plugin.hpp"

namespace {
void registerNothing(korvel::host::Catalogue&) { std::abort(); }
const int initialised = (std::abort(), 0);
}  // namespace

extern "C" __attribute__((visibility("default"), used))
const char korvel_plugin_version[] = KORVEL_PLUGIN_VERSION_MARK "0.0.0-other";

extern "C" __attribute__((visibility("default"))) const KorvelPluginEntry* korvel_plugin() {
  static const KorvelPluginEntry entry{"0.0.0-other", "other", registerNothing};
  return &entry;
}
