#pragma once
// Plugins: shared libraries that add a game's own action and component types to fsmrun (and to
// any program that loads them through here). A plugin exports one C entry point, written with
// KORVEL_PLUGIN:
//
//   void registerMine(korvel::host::Catalogue& c) { c.actions.add<MyAction>("mine"); }
//   KORVEL_PLUGIN("mine", registerMine)
//
// and is built against the same Korvel version, and the same headers, as the program that loads
// it: any other plugin is refused before any of its code runs (what it was built against is
// read from the file, where KORVEL_PLUGIN writes it, before the library is opened). It links none of Korvel's
// libraries (the program has them; link the plugin to Korvel::plugin), and the program exports
// Korvel's symbols to it (it links Korvel::plugin_host, as fsmrun does).

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvel/abi.hpp"
#include "korvel/host/host.hpp"
#include "korvel/version.hpp"

extern "C" {
// What korvel_plugin() returns. The version comes first, so that a Korvel of any version can
// read it before trusting the rest.
struct KorvelPluginEntry {
  const char* korvelVersion;  // KORVEL_VERSION "+" KORVEL_ABI of the Korvel it was built against
  const char* name;           // for messages and recordings
  void (*registerTypes)(korvel::host::Catalogue& catalogue);
};
}

// The text a plugin file carries its version in, so that it can be read without opening it.
#define KORVEL_PLUGIN_VERSION_MARK "korvel-plugin-built-against:"
// What a plugin is built against: the version and the headers' digest, "1.2.3+0123456789abcdef".
#define KORVEL_PLUGIN_BUILT_AGAINST KORVEL_VERSION "+" KORVEL_ABI

#define KORVEL_PLUGIN(NAME, REGISTER)                                                              \
  extern "C" __attribute__((visibility("default"), used))                                          \
  const char korvel_plugin_version[] = KORVEL_PLUGIN_VERSION_MARK KORVEL_PLUGIN_BUILT_AGAINST;    \
  extern "C" __attribute__((visibility("default"))) const KorvelPluginEntry* korvel_plugin() {       \
    static const KorvelPluginEntry entry{korvel_plugin_version + sizeof KORVEL_PLUGIN_VERSION_MARK - 1, \
                                         NAME, REGISTER};                                           \
    return &entry;                                                                                 \
  }

namespace korvel::runner {

// A plugin that cannot be used: unreadable, not a plugin, of another version, failing while it
// registers, or missing for a replay. fsmrun exits 2 for it.
class PluginError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Loads the plugin at `file` and registers its types into `catalogue`; the library stays loaded
// for the life of the process. Loading the same file again does nothing. Throws PluginError.
const host::PluginLibrary& loadPlugin(host::Catalogue& catalogue, const std::string& file);

// The files listed in KORVEL_PLUGINS (separated by ':'), in order; none when it is unset.
std::vector<std::string> pluginsFromEnvironment();

// The catalogue's plugins as a recording names them: [{"name", "file", "digest"}].
nlohmann::json pluginList(const host::Catalogue& catalogue);

// Throws PluginError naming the first plugin of `needed` (a pluginList) that the catalogue has
// not loaded. One loaded under the same name but from a file of another digest is only
// reported (to standard error), as a changed document is: the replay shows where it differs.
void requirePlugins(const host::Catalogue& catalogue, const nlohmann::json& needed);

}  // namespace korvel::runner
