// A plugin of this version built against other headers (a build of another commit): refused
// before it is opened, as its types would not agree with the program's.

#include <cstdlib>

#include "korvel/runner/plugin.hpp"

namespace {
void registerNothing(korvel::host::Catalogue&) { std::abort(); }
const int initialised = (std::abort(), 0);
}  // namespace

extern "C" __attribute__((visibility("default"), used))
const char korvel_plugin_version[] = KORVEL_PLUGIN_VERSION_MARK KORVEL_VERSION "+0000000000000000";

extern "C" __attribute__((visibility("default"))) const KorvelPluginEntry* korvel_plugin() {
  static const KorvelPluginEntry entry{KORVEL_VERSION "+0000000000000000", "other-headers", registerNothing};
  return &entry;
}
