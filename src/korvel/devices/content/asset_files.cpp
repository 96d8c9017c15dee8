/*
 * Turns stored bytes into engine objects and finds the files those bytes come from. readFileBytes
 * loads a file up to a size limit, and makeAsset then picks a decoder by kind: text is wrapped as
 * it stands, textures and sprites go through decodePng, and materials and templates are parsed as
 * JSON. Templates differ from the rest because they are loaded into the World's own list and taken
 * from there. insideFolder resolves a relative name against a root and builds on
 * plainRelativePath, which looks at the spelling alone. Failures in reading or decoding leave as
 * ContentError, while the path checks answer with false or nothing.
 */
#include "korvel/devices/content/asset_files.hpp"

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>
#include <png.h>

#include "korvel/engine/world.hpp"
#include "korvel/fsm/action.hpp"
#include "korvel/fsm/loader.hpp"

namespace korvel::devices {

namespace fs = std::filesystem;
using nlohmann::json;

// The match is exact and case-sensitive, and the spellings must stay the same as those in
// assetKindName. An unknown name gives nullopt, so the caller words the error.
std::optional<AssetKind> assetKindFromName(std::string_view name) {
  if (name == "text") return AssetKind::Text;
  if (name == "texture") return AssetKind::Texture;
  if (name == "material") return AssetKind::Material;
  if (name == "gameObject") return AssetKind::GameObject;
  if (name == "sprite") return AssetKind::Sprite;
  return std::nullopt;
}

std::string_view assetKindName(AssetKind kind) {
  switch (kind) {
    case AssetKind::Text: return "text";
    case AssetKind::Texture: return "texture";
    case AssetKind::Material: return "material";
    case AssetKind::GameObject: return "gameObject";
    case AssetKind::Sprite: return "sprite";
  }
  // Reached only by a value outside the enumeration, since each enumerator returns above.
  return "";
}

// Works in two steps, so that the size is checked after the header is read but before the pixel
// buffer is allocated.
std::shared_ptr<engine::Texture> decodePng(const std::string& bytes, const std::string& name) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    throw ContentError("'" + name + "' is not a PNG image: " + image.message);
  // Large enough for any texture of the game, small enough that a forged header cannot ask for
  // gigabytes.
  if (image.width == 0 || image.height == 0 || std::uint64_t(image.width) * image.height > (16u << 20)) {
    // The limit is 16777216 pixels: 4096x4096 just passes, 4097x4096 does not. The product is
    // taken in 64 bits so that large sides cannot wrap around to a small number.
    png_image_free(&image);
    throw ContentError("'" + name + "' has an unsupported size " + std::to_string(image.width) + "x" +
                       std::to_string(image.height));
  }
  // Set between the two read steps, this makes libpng convert whatever the file stores, palette or
  // grey included, to four bytes a pixel.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    // The message lives inside image, so it is copied before the image is released.
    std::string why = image.message;
    png_image_free(&image);
    throw ContentError("'" + name + "' is a damaged PNG image: " + why);
  }
  auto texture = std::make_shared<engine::Texture>(name, static_cast<int>(image.width), static_cast<int>(image.height));
  texture->pixels.resize(static_cast<std::size_t>(image.width) * image.height);
  // Bytes are widened before the shift, because a plain byte promotes to a signed int that 24
  // places can overflow. Opaque red, 255 0 0 255, becomes 0xFF0000FF.
  for (std::size_t i = 0; i < texture->pixels.size(); ++i)
    texture->pixels[i] = std::uint32_t(rgba[4 * i]) << 24 | std::uint32_t(rgba[4 * i + 1]) << 16 |
                         std::uint32_t(rgba[4 * i + 2]) << 8 | rgba[4 * i + 3];
  return texture;
}

namespace {

json parseJson(const std::string& bytes, const std::string& file) {
  try {
    return json::parse(bytes);
  } catch (const json::parse_error& e) {
    throw ContentError(file + ": not valid JSON: " + e.what());
  }
}

// {"name": "Red"}: the engine's materials carry only their name.
engine::ObjectRef makeMaterial(const std::string& bytes, const std::string& name, const std::string& file) {
  // The name passed in is only a fallback: a "name" in the JSON replaces it, and a "name" that is
  // not text is refused.
  const json j = parseJson(bytes, file);
  if (!j.is_object()) throw ContentError(file + ": a material is a JSON object");
  std::string materialName = name;
  if (auto it = j.find("name"); it != j.end()) {
    if (!it->is_string()) throw ContentError(file + ": a material's name is text");
    materialName = it->get<std::string>();
  }
  return std::make_shared<engine::Material>(materialName);
}

// A scene document's object, loaded as a template of the World.
engine::ObjectRef makeTemplate(engine::World& world, const std::string& bytes, const std::string& name,
                               const std::string& file) {
  json object = parseJson(bytes, file);
  if (!object.is_object()) throw ContentError(file + ": a game-object template is a document object");
  // An object without a name takes the asset's name; one that has a name keeps it.
  if (!object.contains("name")) object["name"] = name;
  // Scene loading needs the fsm catalogue, and a World may have been given another kind of type
  // registry.
  const auto* catalogue = dynamic_cast<const fsm::Catalogue*>(&world.types());
  if (!catalogue) throw ContentError(file + ": this device cannot load game objects (it has no catalogue of types)");
  // Remembered so that the check below can prove the load added exactly one template, which makes
  // back() the right one.
  const auto before = world.templates().size();
  try {
    // The scene loader takes whole documents, so the object is wrapped as the single entry of a
    // "prefabs" list.
    fsm::loadScene(*catalogue, world, json{{"prefabs", json::array({std::move(object)})}}, file);
  } catch (const engine::DocumentError& e) {
    throw ContentError(e.what());
  }
  if (world.templates().size() != before + 1) throw ContentError(file + ": no template was made");
  return world.templates().back();
}

}  // namespace

engine::ObjectRef makeAsset(engine::World& world, AssetKind kind, const std::string& name, const std::string& bytes,
                            const std::string& file) {
  switch (kind) {
    case AssetKind::Text: {
      // Text editors often start UTF-8 files with a byte-order mark; it is not part of the text
      // (the language table's first header would otherwise carry it).
      const bool bom = bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0;
      return std::make_shared<TextAsset>(name, bom ? bytes.substr(3) : bytes);
    }
    case AssetKind::Texture: return decodePng(bytes, name);
    // The sprite and the texture it holds share one name.
    case AssetKind::Sprite: return std::make_shared<Sprite>(name, decodePng(bytes, name));
    case AssetKind::Material: return makeMaterial(bytes, name, file);
    case AssetKind::GameObject: return makeTemplate(world, bytes, name, file);
  }
  return nullptr;
}

std::string readFileBytes(const fs::path& file, std::size_t limit) {
  // The error_code overload keeps a missing file from throwing filesystem_error, so callers need
  // to catch only ContentError.
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) throw ContentError(file.generic_string() + ": cannot read the file (" + ec.message() + ")");
  // Checked before the buffer is allocated; a file of exactly `limit` bytes is accepted.
  if (size > limit) throw ContentError(file.generic_string() + ": the file is larger than " + std::to_string(limit) + " bytes");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ContentError(file.generic_string() + ": cannot open the file");
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Catches a file that became shorter after its size was taken.
  if (in.gcount() != static_cast<std::streamsize>(bytes.size())) throw ContentError(file.generic_string() + ": short read");
  return bytes;
}

bool plainRelativePath(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  const fs::path rel{std::string(path)};
  // The three tests differ on Windows, where "C:a" has a root name and "\a" a root directory, yet
  // neither is absolute.
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return false;
  // Compares whole components, so "a..b" passes while "a/../b" is refused even though it would
  // stay inside.
  for (const fs::path& part : rel)
    if (part == "..") return false;
  return true;
}

std::optional<fs::path> insideFolder(const fs::path& root, std::string_view relative) {
  if (!plainRelativePath(relative)) return std::nullopt;
  std::error_code ec;
  // Links in the root are resolved too, so both sides of the comparison below are in the same
  // form. The weak variant accepts paths whose last parts do not exist.
  const fs::path base = fs::weakly_canonical(fs::absolute(root, ec), ec);
  if (ec) return std::nullopt;
  const fs::path file = fs::weakly_canonical(base / fs::path(std::string(relative)), ec);
  if (ec) return std::nullopt;
  // The root must be a full prefix, component by component. A text comparison would take
  // "/content-old/a" to be inside "/content".
  const auto [end, _] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
  if (end != base.end()) return std::nullopt;
  return file;
}

}  // namespace korvel::devices
