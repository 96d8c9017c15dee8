#pragma once
// Scene documents: objects, components, state machines, templates and scripted input.
// Errors name the file, the JSON path and the reason.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvel/engine/document.hpp"
#include "korvel/engine/world.hpp"

namespace korvel::fsm {

class Fsm;
class Catalogue;

// A scene document as read from its file, for loading. Its object lists ("objects", "prefabs")
// stay text: each listed object is parsed when it loads and freed once loaded, so a load never
// holds the parsed tree of the whole document beside the World it builds. The rest of the
// document (name, device, input) is parsed up front and reads with the lists empty.
class SceneDocument {
 public:
  // Reads the file; throws DocumentError for an unreadable file or malformed JSON, with the
  // same messages as readDocument (a fault inside an object list is found when it loads).
  static SceneDocument read(const std::filesystem::path& file);
  // The same for text in memory; `file` names it in errors.
  static SceneDocument fromText(std::string text, const std::string& file);

  SceneDocument(SceneDocument&&) noexcept;
  SceneDocument& operator=(SceneDocument&&) noexcept;
  ~SceneDocument();

  // The document without the object lists' members.
  const nlohmann::json& head() const { return head_; }
  // The whole document as one tree (parses the object lists again).
  nlohmann::json tree() const;
  // Throws the tree reader's DocumentError if any listed object is not valid JSON. The lists
  // are parsed as they load: whatever fails while loading calls this first, so that a fault
  // in the text is reported ahead of what the objects before it would report.
  void throwIfMalformed() const;

  struct Lists;  // the object lists' text (scene_text.hpp)

 private:
  SceneDocument();
  static SceneDocument fromLists(std::unique_ptr<Lists> lists, const std::string& file);
  friend std::vector<std::string> loadScene(const Catalogue&, engine::World&, const SceneDocument&, const std::string&);
  nlohmann::json head_;
  std::unique_ptr<Lists> lists_;  // null: the text was read as one tree, kept in `head_`
};

// The device part of a document ("device": {...}), for creating the World.
engine::WorldOptions readDeviceOptions(const nlohmann::json& scene, const std::string& file);
engine::WorldOptions readDeviceOptions(const SceneDocument& scene, const std::string& file);

// Loads objects, templates and input into the World. Returns the findings of `fsmrun check`
// (unset required parameters, editor-check texts); throws DocumentError for a bad document.
// Types come from `catalogue`, which must outlive the World (copies of state machines load
// from it later).
std::vector<std::string> loadScene(const Catalogue& catalogue, engine::World& world, const nlohmann::json& scene,
                                   const std::string& file);
// The same from a document read from its file: the way to load a file.
std::vector<std::string> loadScene(const Catalogue& catalogue, engine::World& world, const SceneDocument& scene,
                                   const std::string& file);

// Reads and parses a document file; throws DocumentError for unreadable or malformed JSON.
nlohmann::json readDocument(const std::filesystem::path& file);
// The same for the text of a document; `file` names it in errors.
nlohmann::json parseDocument(std::string_view text, const std::string& file);

// Appends the MessagePack form of a document value to `out`, as the machines keep it for copies:
// the same bytes as nlohmann::json::to_msgpack. False (with `out` partly written) for a value
// no document holds (binary data).
bool packFsmForm(const nlohmann::json& value, std::vector<std::uint8_t>& out);

// Fills a state machine from its document form.
void loadFsm(const Catalogue& catalogue, Fsm& fsm, const nlohmann::json& j, engine::LoadContext& ctx);

}  // namespace korvel::fsm
