// The scene-document loader as `fsmrun run` uses it: read the file, read the device part, create
// the World on the in-process back-end and network, load every object, template and state
// machine, and run a few frames of what loaded. A bad document must end in a DocumentError
// (file, JSON path, reason) that the diagnostics can place, nothing else; a document that loads
// must run without crashing.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common.hpp"
#include "korvel/engine/document.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/fsm/fsm.hpp"
#include "korvel/fsm/diagnostics.hpp"
#include "korvel/fsm/loader.hpp"
#include "korvel/host/host.hpp"

namespace {

// readDocument reads a file, as `fsmrun check` does; one per process, rewritten per input.
const std::filesystem::path& scratchFile() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("korvel-fuzz-document-" + std::to_string(::getpid()) + ".json");
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using nlohmann::json;
  const auto& catalogue = korvel::fuzz::catalogue();
  {
    std::ofstream out(scratchFile(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    korvel::fuzz::require(static_cast<bool>(out.flush()), "the scratch file is written");
  }
  try {
    const json doc = korvel::fsm::readDocument(scratchFile());
    auto options = korvel::fsm::readDeviceOptions(doc, "scene.json");
    options.types = &catalogue;
    options.fps = 60;
    // One back-end service and hub per input (in memory), as a run makes them.
    korvel::host::Run platforms(catalogue, korvel::host::RunSettings{});
    korvel::engine::World world(options);
    world.log.keepEntries(false);
    platforms.attach(world);
    korvel::fsm::loadScene(catalogue, world, doc, "scene.json");
    // The form each machine keeps for copies reads back, as a copy reads it.
    std::vector<const korvel::engine::GameObject*> objects;
    for (const auto* list : {&world.roots(), &world.templates()})
      for (const auto& o : *list) objects.push_back(o.get());
    while (!objects.empty()) {
      const auto* o = objects.back();
      objects.pop_back();
      for (const auto& child : o->children()) objects.push_back(child.get());
      for (const auto* f : o->getComponents<korvel::fsm::Fsm>())
        if (const auto* source = f->source()) {
          bool read = true;
          try {
            read = !json::from_msgpack(source->packed).is_discarded();
          } catch (const json::exception&) {
            read = false;
          }
          korvel::fuzz::require(read, "a machine's kept form reads back");
        }
    }
    // A few frames of what loaded: the first enter steps, answers a frame later, a timer.
    for (int frame = 0; frame < 4 && !world.quitRequested(); ++frame) world.step();
    platforms.end();
  } catch (const korvel::engine::DocumentError& e) {
    korvel::fuzz::refused(e.what());
    korvel::fuzz::require(!e.reason.empty() && !e.path.empty() && e.path[0] == '/', "a document error names a path and a reason");
    // The report reads the file again to place each error and name its place.
    for (const auto& d : korvel::fsm::diagnose(e, catalogue)) {
      korvel::fuzz::require(!d.message.empty(), "a diagnostic has a message");
      korvel::fuzz::require(!korvel::fsm::format(d).empty(), "a diagnostic formats");
    }
  } catch (const std::runtime_error& e) {
    // Settings a run refuses before loading (none come from the document today).
    korvel::fuzz::refused(e.what());
  }
  return 0;
}
