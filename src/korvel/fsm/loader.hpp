#pragma once
// Scene documents: objects, components, state machines, templates and scripted input.
// Errors name the file, the JSON path and the reason.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvel/engine/document.hpp"
#include "korvel/engine/world.hpp"

namespace korvel::fsm {

class Fsm;
class Catalogue;

// The device part of a document ("device": {...}), for creating the World.
engine::WorldOptions readDeviceOptions(const nlohmann::json& scene, const std::string& file);

// Loads objects, templates and input into the World. Returns the findings of `fsmrun check`
// (unset required parameters, editor-check texts); throws DocumentError for a bad document.
// Types come from `catalogue`, which must outlive the World (copies of state machines load
// from it later).
std::vector<std::string> loadScene(const Catalogue& catalogue, engine::World& world, const nlohmann::json& scene,
                                   const std::string& file);

// A document larger than this is refused before it is read whole (a device or a runaway file
// would otherwise fill memory); scenes, even generated ones, are far smaller.
inline constexpr std::size_t kMaxDocumentBytes = std::size_t{256} << 20;
// Loading a scene gathers this many errors before it stops.
inline constexpr std::size_t kMaxErrorsPerDocument = 20;

// Reads and parses a document file; throws DocumentError for unreadable or malformed JSON
// (a syntax error carries the byte offset where it was found).
nlohmann::json readDocument(const std::filesystem::path& file);
std::string readDocumentText(const std::filesystem::path& file);
nlohmann::json parseDocument(const std::string& text, const std::string& file);

// Appends the MessagePack form of a document value to `out`, as the machines keep it for copies:
// the same bytes as nlohmann::json::to_msgpack. False (with `out` partly written) for a value
// no document holds (binary data).
bool packFsmForm(const nlohmann::json& value, std::vector<std::uint8_t>& out);

// Fills a state machine from its document form.
void loadFsm(const Catalogue& catalogue, Fsm& fsm, const nlohmann::json& j, engine::LoadContext& ctx);

}  // namespace korvel::fsm
