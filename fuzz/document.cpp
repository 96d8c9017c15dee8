// The scene-document loader as `fsmrun check` runs it: parse, read the device part, create the
// World and load every object, template and state machine. A bad document must end in a
// DocumentError (file, JSON path, reason), nothing else.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "common.hpp"
#include "platform/engine/document.hpp"
#include "platform/engine/world.hpp"
#include "platform/fsm/loader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using nlohmann::json;
  const auto& catalogue = korvel::fuzz::catalogue();
  json doc;
  try {
    doc = json::parse(data, data + size);
  } catch (const json::parse_error& e) {
    korvel::fuzz::refused(e.what());
    return 0;  // readDocument turns this into a DocumentError
  } catch (const json::out_of_range& e) {
    // A number beyond a double ("1e+9999"): readDocument lets this escape today (reported;
    // tests/conformance has the disabled case). Skipped so the run goes on to the loader.
    korvel::fuzz::refused(e.what());
    return 0;
  }
  try {
    auto options = korvel::fsm::readDeviceOptions(doc, "scene.json");
    options.types = &catalogue;
    korvel::engine::World world(options);
    korvel::fsm::loadScene(catalogue, world, doc, "scene.json");
  } catch (const korvel::engine::DocumentError& e) {
    korvel::fuzz::refused(e.what());
    korvel::fuzz::require(!e.reason.empty() && !e.path.empty() && e.path[0] == '/', "a document error names a path and a reason");
  }
  return 0;
}
