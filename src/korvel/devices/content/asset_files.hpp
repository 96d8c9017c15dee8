#pragma once
// How stored bytes become engine assets, the same for the keyed content service and for asset
// bundles: text, PNG textures and sprites, materials (JSON) and game-object templates (a scene
// document's object). A file that cannot become its asset throws ContentError, the engine's own
// kind of error, with the reason.

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "korvel/devices/content/assets.hpp"
#include "korvel/engine/enums.hpp"
#include "korvel/engine/object.hpp"

namespace korvel::engine {
class World;
class GameObject;
}  // namespace korvel::engine

namespace korvel::devices {

class ContentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The kinds of stored asset ("text", "texture", "material", "gameObject", "sprite").
KORVEL_ENUM(AssetKind, Text, Texture, Material, GameObject, Sprite)
std::optional<AssetKind> assetKindFromName(std::string_view name);
std::string_view assetKindName(AssetKind kind);

// What a load asks for: one kind, or any asset (an untyped load).
struct AssetRequest {
  std::optional<AssetKind> kind;  // none: any
  bool accepts(AssetKind k) const { return !kind || *kind == k; }
};

// The asset `bytes` hold, named `name`. Game-object templates are added to the World's templates
// through the run's catalogue; `file` names the source in errors.
engine::ObjectRef makeAsset(engine::World& world, AssetKind kind, const std::string& name, const std::string& bytes,
                            const std::string& file);

// A PNG as an RGBA texture (rows top to bottom, each pixel R<<24 | G<<16 | B<<8 | A).
std::shared_ptr<engine::Texture> decodePng(const std::string& bytes, const std::string& name);

// Reads a whole file, refusing what exceeds `limit` bytes.
inline constexpr std::size_t kMaxAssetBytes = 64u << 20;
std::string readFileBytes(const std::filesystem::path& file, std::size_t limit = kMaxAssetBytes);

// A relative path without "..", a root or NUL, so it cannot leave the folder it is joined to.
bool plainRelativePath(std::string_view path);
// `relative` inside `root`, also after links resolve; nothing when it would lead outside.
std::optional<std::filesystem::path> insideFolder(const std::filesystem::path& root, std::string_view relative);

}  // namespace korvel::devices
