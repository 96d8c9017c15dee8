/*
 * Opens a content bundle, either a folder or a zip archive, and makes engine assets from it on
 * request. open settles which form it is, then reads the manifest through the same read that later
 * serves loadAsset, so both forms share one path. Assets are made on first request and kept by
 * name while they live. The state-machine action at the end resolves a path inside the content
 * folder, opens the bundle and turns a ContentError into a log line and the failure event.
 */
#include "korvel/devices/content/asset_bundle.hpp"

#include <nlohmann/json.hpp>
#include <zip.h>

#include "korvel/devices/content/content_service.hpp"

namespace korvel::devices {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

zip_t* asZip(void* z) { return static_cast<zip_t*>(z); }

// Fills the caller's lists as it goes and throws at the first mistake, so after an error they may
// be partly filled; open then drops the whole bundle. The name is written only if the manifest has
// one, which lets the caller set a default first.
void readManifest(const std::string& text, const std::string& where, std::string& name,
                  std::vector<AssetBundle::Item>& items, std::vector<AssetBundle::Scene>& scenes) {
  json j;
  try {
    j = json::parse(text);
  } catch (const json::parse_error& e) {
    throw ContentError(where + ": not valid JSON: " + e.what());
  }
  if (!j.is_object()) throw ContentError(where + ": a manifest is {\"name\": …, \"assets\": […], \"scenes\": […]}");
  auto textOf = [&](const json& v, const std::string& at) {
    if (!v.is_string()) throw ContentError(where + ": " + at + " is text");
    return v.get<std::string>();
  };
  for (auto& [k, v] : j.items()) {
    if (k == "name") {
      name = textOf(v, "/name");
    } else if (k == "assets" || k == "scenes") {
      if (!v.is_array()) throw ContentError(where + ": /" + k + " is a list");
      for (std::size_t i = 0; i < v.size(); ++i) {
        const std::string at = "/" + k + "/" + std::to_string(i);
        const auto& e = v[i];
        if (!e.is_object()) throw ContentError(where + ": " + at + " is an object");
        // "kind" belongs to assets alone, so a scene entry that has one is refused as having an
        // unknown key.
        for (auto& [ek, ev] : e.items())
          if (ek != "name" && ek != "file" && !(k == "assets" && ek == "kind"))
            throw ContentError(where + ": " + at + ": unknown key '" + ek + "'");
        // A missing key becomes a JSON null, which textOf rejects with the same message as a value
        // of the wrong type.
        const std::string itemName = textOf(e.value("name", json()), at + "/name");
        const std::string file = textOf(e.value("file", json()), at + "/file");
        if (itemName.empty()) throw ContentError(where + ": " + at + ": a name is needed");
        if (!plainRelativePath(file)) throw ContentError(where + ": " + at + ": '" + file + "' must be a relative path inside the bundle");
        if (k == "scenes") {
          scenes.push_back({itemName, file});
          continue;
        }
        const auto kind = assetKindFromName(textOf(e.value("kind", json()), at + "/kind"));
        if (!kind) throw ContentError(where + ": " + at + ": the kind is text, texture, material, gameObject or sprite");
        // Names must be unique because loadAsset finds items by name and the cache of loaded
        // assets is keyed by it.
        for (const auto& other : items)
          if (other.name == itemName) throw ContentError(where + ": " + at + ": the asset '" + itemName + "' is listed twice");
        items.push_back({itemName, *kind, file});
      }
    } else {
      throw ContentError(where + ": unknown key '" + k + "'");
    }
  }
}

}  // namespace

std::shared_ptr<AssetBundle> AssetBundle::open(engine::World& world, const fs::path& path) {
  // The shared pointer owns the bundle from the start, so if a later step throws, the destructor
  // still closes an archive already opened.
  std::shared_ptr<AssetBundle> b(new AssetBundle);
  b->world_ = &world;
  b->root_ = path;
  // The default name, used when the manifest gives none: "packs/level1.zip" becomes "level1".
  b->name_ = path.stem().string();
  // With an error code the file tests return false instead of throwing, so a path that cannot be
  // examined ends as "no such bundle".
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    // a folder: nothing to open
  } else if (fs::is_regular_file(path, ec)) {
    int error = 0;
    b->zip_ = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!b->zip_) {
      zip_error_t ze;
      zip_error_init_with_code(&ze, error);
      // The message belongs to the error object and is freed with it, so it is copied before
      // zip_error_fini.
      std::string why = zip_error_strerror(&ze);
      zip_error_fini(&ze);
      throw ContentError(path.generic_string() + ": not a bundle archive (" + why + ")");
    }
  } else {
    throw ContentError(path.generic_string() + ": no such bundle");
  }
  // This comes last because read needs root_ and zip_ to be set.
  readManifest(b->read("manifest.json"), path.generic_string() + "/manifest.json", b->name_, b->items_, b->scenes_);
  return b;
}

AssetBundle::~AssetBundle() {
  // Discarding closes the archive without writing anything back. A folder bundle has no archive
  // handle.
  if (zip_) zip_discard(asZip(zip_));
}

std::string AssetBundle::read(const std::string& file) const {
  const std::string where = root_.generic_string() + "/" + file;
  if (!zip_) {
    const auto inside = insideFolder(root_, file);
    if (!inside) throw ContentError(where + ": outside the bundle");
    return readFileBytes(*inside);
  }
  // Inside an archive names are looked up, never joined to a path of the file system.
  const zip_int64_t index = zip_name_locate(asZip(zip_), file.c_str(), 0);
  if (index < 0) throw ContentError(where + ": not in the bundle");
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(asZip(zip_), static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    throw ContentError(where + ": cannot read its size");
  // Checked before the buffer is allocated, so an oversized entry costs no memory.
  if (st.size > kMaxAssetBytes) throw ContentError(where + ": larger than " + std::to_string(kMaxAssetBytes) + " bytes");
  zip_file_t* f = zip_fopen_index(asZip(zip_), static_cast<zip_uint64_t>(index), 0);
  if (!f) throw ContentError(where + ": " + zip_strerror(asZip(zip_)));
  std::string bytes(static_cast<std::size_t>(st.size), '\0');
  zip_int64_t got = 0;
  // One zip_fread may give fewer bytes than asked for, so reading goes on until the buffer is
  // full. An early end (0) or an error (negative) stops it, and the shortfall is reported below.
  while (got < static_cast<zip_int64_t>(bytes.size())) {
    const zip_int64_t n = zip_fread(f, bytes.data() + got, bytes.size() - static_cast<std::size_t>(got));
    if (n <= 0) break;
    got += n;
  }
  std::string why;
  if (got != static_cast<zip_int64_t>(bytes.size())) {
    why = zip_file_strerror(f);
  } else {
    // The archive checks an entry's CRC only when a read reaches its end: one more read does,
    // so that changed bytes are refused rather than loaded as good data.
    char past = 0;
    // For a 100-byte entry, this read follows byte 100: 0 means a proper end, a negative result a
    // failed check, and 1 means there is more data than declared. An empty entry skips the loop
    // but still gets this read.
    const zip_int64_t n = zip_fread(f, &past, 1);
    if (n < 0) why = zip_file_strerror(f);
    else if (n > 0) why = "longer than the archive says";
  }
  // The entry is closed before the throw so that the handle does not leak; the reason has already
  // been copied.
  zip_fclose(f);
  if (!why.empty()) throw ContentError(where + ": damaged (" + why + ")");
  return bytes;
}

// An unknown name or an unwanted kind gives null without reading the file, whereas a listed file
// that cannot be read throws ContentError.
engine::ObjectRef AssetBundle::loadAsset(std::string_view name, AssetRequest request) {
  const Item* item = nullptr;
  for (const auto& i : items_)
    if (i.name == name) item = &i;
  if (!item || !request.accepts(item->kind)) return nullptr;
  // Repeated requests share one object while it is alive. If it has been destroyed, the file is
  // read again and the new asset replaces the old entry.
  if (auto it = loaded_.find(name); it != loaded_.end() && it->second->alive()) return it->second;
  auto asset = makeAsset(*world_, item->kind, item->name, read(item->file), root_.generic_string() + "/" + item->file);
  loaded_[item->name] = asset;
  return asset;
}

std::vector<std::string> AssetBundle::allScenePaths() const {
  std::vector<std::string> out;
  for (const auto& s : scenes_) out.push_back(s.file);
  return out;
}

// ---- opening one from a state machine ----

void AssetBundleLoadFromFile::parameters(fsm::ParamBuilder<AssetBundleLoadFromFile>& p) {
  p.param("path", &AssetBundleLoadFromFile::path).required().tooltip("The bundle, inside the device's content folder");
  p.param("storeBundle", &AssetBundleLoadFromFile::storeBundle).variableOnly().tooltip("Receives the opened bundle");
  p.param("successEvent", &AssetBundleLoadFromFile::successEvent);
  p.param("failureEvent", &AssetBundleLoadFromFile::failureEvent);
}

void AssetBundleLoadFromFile::onEnter() {
  finish();
  const auto& folder = ContentService::of(world()).settings().folder;
  // An empty folder setting counts as having no content folder, so the path is refused before
  // anything is opened.
  const auto file = folder.empty() ? std::nullopt : insideFolder(folder, path.value());
  if (!file) {
    world().log.error("AssetBundle: '" + path.value() + "' is not inside the device's content folder");
    return fire(failureEvent);
  }
  try {
    // If open throws, the assignment is not reached and the variable keeps its earlier value.
    storeBundle = engine::ObjectRef(AssetBundle::open(world(), *file));
  } catch (const ContentError& e) {
    world().log.error(std::string("AssetBundle: ") + e.what());
    return fire(failureEvent);
  }
  fire(successEvent);
}

}  // namespace korvel::devices
