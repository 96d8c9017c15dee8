/*
 * Loads shared libraries at run time, lets them add types to a catalogue, and compares the plugins
 * a recording needs with those loaded. loadPlugin first reads the file's bytes, for their digest
 * and the version text in them, and opens the library only when neither settles the matter. The
 * catalogue's list of libraries is the shared state: loadPlugin searches it for duplicates and
 * appends to it, pluginList turns it into JSON, and requirePlugins looks names up in it, so
 * plugins have to be loaded before requirePlugins runs.
 */
#include "korvel/runner/plugin.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "korvel/engine/recording.hpp"

namespace korvel::runner {

namespace {

std::string readFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw PluginError(file + ": cannot read the plugin: " + std::strerror(errno));
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The version KORVEL_PLUGIN wrote into the file; empty when the file carries none.
std::string markedVersion(std::string_view bytes) {
  constexpr std::string_view mark = KORVEL_PLUGIN_VERSION_MARK;
  const auto at = bytes.find(mark);
  if (at == std::string_view::npos) return {};
  const auto start = at + mark.size();
  const auto end = bytes.find('\0', start);
  // No closing NUL, or a text over 96 bytes, counts as no mark; loadPlugin then relies on the
  // version in the entry.
  if (end == std::string_view::npos || end - start > 96) return {};
  return std::string(bytes.substr(start, end - start));
}

constexpr std::string_view kBuiltAgainst = KORVEL_PLUGIN_BUILT_AGAINST;

// Why a plugin built against `theirs` ("version+digest") cannot be used here; empty when it can.
std::string mismatch(const std::string& what, std::string_view theirs) {
  if (theirs == kBuiltAgainst) return {};
  const auto split = [](std::string_view s) {
    const auto plus = s.find('+');
    // "1.2.3+ab" gives "1.2.3" and "ab"; without a plus the whole text is the version and the
    // digest is empty, reported below as "unknown".
    return std::pair{s.substr(0, plus), plus == std::string_view::npos ? std::string_view() : s.substr(plus + 1)};
  };
  const auto [version, headers] = split(theirs);
  const auto [ours, ourHeaders] = split(kBuiltAgainst);
  if (version != ours)
    return what + " was built against Korvel " + std::string(version) + ", and this is Korvel " + std::string(ours) +
           ": rebuild it against " + std::string(ours);
  return what + " was built against other headers of Korvel " + std::string(ours) + " (" +
         std::string(headers.empty() ? "unknown" : headers) + "; this program's are " + std::string(ourHeaders) +
         "): rebuild it against this build's";
}

}  // namespace

const host::PluginLibrary& loadPlugin(host::Catalogue& catalogue, const std::string& file) {
  std::error_code ec;
  const std::string path = std::filesystem::weakly_canonical(file, ec).string();
  const std::string bytes = readFile(path.empty() ? file : path);
  const std::string digest = engine::sha256Hex(bytes);
  // Compared by content, not path: a copy or a link to a loaded plugin returns the first one's
  // entry, and its types are not registered twice.
  for (auto& loaded : catalogue.libraries())
    if (loaded.digest == digest) return loaded;
  // Opening a library runs its initialisers: one built against another version is refused
  // before that, from what the file says.
  if (const std::string marked = markedVersion(bytes); !marked.empty())
    if (auto why = mismatch("the plugin", marked); !why.empty()) throw PluginError(file + ": " + why);

  // RTLD_NOW: a plugin that needs a symbol the program lacks fails here, whole, rather than on
  // first use in the middle of a run. dlopen needs a path with a slash to skip the search path.
  const std::string opened = path.find('/') == std::string::npos ? "./" + path : path;
  void* handle = ::dlopen(opened.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    throw PluginError(file + ": cannot load the plugin: " + (why ? why : "unknown error"));
  }
  using Entry = const KorvelPluginEntry* (*)();
  auto entryPoint = reinterpret_cast<Entry>(::dlsym(handle, "korvel_plugin"));
  if (!entryPoint) {
    ::dlclose(handle);
    throw PluginError(file + ": not a Korvel plugin (it exports no korvel_plugin entry point)");
  }
  const KorvelPluginEntry* entry = entryPoint();
  if (!entry || !entry->korvelVersion) {
    ::dlclose(handle);
    throw PluginError(file + ": the plugin's entry point returned no description");
  }
  // Copied before anything closes the library, which holds the texts.
  const std::string name = entry->name ? entry->name : std::filesystem::path(file).stem().string();
  // The second version check, for a file whose mark was absent or unreadable and so passed the
  // first.
  if (auto why = mismatch("the plugin " + name, entry->korvelVersion); !why.empty()) {
    ::dlclose(handle);
    throw PluginError(file + ": " + why);
  }
  // The reason is built up before the library is closed, so both refusals share one way out.
  std::string refused;
  for (auto& loaded : catalogue.libraries())
    if (loaded.name == name) refused = "a plugin named " + name + " is already loaded, from " + loaded.file;
  if (refused.empty() && !entry->registerTypes) refused = "the plugin " + name + " registers nothing";
  if (!refused.empty()) {
    ::dlclose(handle);
    throw PluginError(file + ": " + refused);
  }
  // From here the library stays loaded: the types it registered point into it.
  try {
    entry->registerTypes(catalogue);
  } catch (const std::exception& e) {
    // The library is not closed here, as some types may already be registered; it is not listed in
    // the catalogue either.
    throw PluginError(file + ": the plugin " + name + " failed while registering its types: " + e.what());
  }
  catalogue.addLibrary({name, file, digest});
  return catalogue.libraries().back();
}

std::vector<std::string> pluginsFromEnvironment() {
  std::vector<std::string> files;
  const char* list = std::getenv("KORVEL_PLUGINS");
  if (!list) return files;
  std::string_view rest(list);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const auto item = rest.substr(0, colon);
    if (!item.empty()) files.emplace_back(item);
    // The last item has no colon after it. Without this stop, npos + 1 would wrap to 0, nothing
    // would be removed and the loop would never end.
    if (colon == std::string_view::npos) break;
    // "a.so::b.so:" yields a.so, then an empty item that is skipped, then b.so; the closing colon
    // leaves nothing and ends the loop.
    rest.remove_prefix(colon + 1);
  }
  return files;
}

nlohmann::json pluginList(const host::Catalogue& catalogue) {
  // Made an array up front, so that a catalogue without plugins gives [] rather than null.
  auto list = nlohmann::json::array();
  for (auto& p : catalogue.libraries()) list.push_back({{"name", p.name}, {"file", p.file}, {"digest", p.digest}});
  return list;
}

void requirePlugins(const host::Catalogue& catalogue, const nlohmann::json& needed) {
  if (!needed.is_array()) return;
  for (auto& want : needed) {
    if (!want.is_object()) continue;
    const std::string name = want.value("name", ""), file = want.value("file", ""), digest = want.value("digest", "");
    const host::PluginLibrary* found = nullptr;
    for (auto& p : catalogue.libraries())
      if (p.name == name) found = &p;
    if (!found)
      throw PluginError("the recording needs the plugin " + name + " (recorded from " + file + ", SHA-256 " + digest +
                        "): load it with --plugin");
    // A changed plugin only warns; the loop goes on to check the remaining ones.
    if (found->digest != digest)
      std::cerr << "fsmrun: the plugin " << name << " (" << found->file
                << ") differs from the one recorded; the replay stops where it leaves the recording" << std::endl;
  }
}

}  // namespace korvel::runner
