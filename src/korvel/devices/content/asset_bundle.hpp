#pragma once
// Asset bundles: packed content the game opens and then takes named assets out of. A bundle is
// a folder or a zip archive holding manifest.json:
//   {"name": "vehicles",
//    "assets": [{"name": "Crate", "kind": "gameObject", "file": "crate.json"},
//               {"name": "icon", "kind": "texture", "file": "icon.png"}],
//    "scenes": [{"name": "Garage", "file": "scenes/garage.json"}]}
// Files are named relative to the bundle's root and never reach outside it.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/devices/content/asset_files.hpp"
#include "korvel/fsm/fsm.hpp"

namespace korvel::devices {

class AssetBundle final : public engine::Object {
 public:
  struct Item {
    std::string name;
    AssetKind kind = AssetKind::Text;
    std::string file;
  };
  struct Scene {
    std::string name;
    std::string file;
  };

  // Opens a bundle folder or zip file; throws ContentError saying what is wrong with it.
  static std::shared_ptr<AssetBundle> open(engine::World& world, const std::filesystem::path& path);
  ~AssetBundle() override;

  std::string className() const override { return "AssetBundle"; }
  std::string objectName() const override { return name_; }

  // The asset `name` as `request` asks (any kind when untyped); nullptr when the bundle has no
  // such asset. The same object comes back for every load of one asset. Throws ContentError
  // when the stored file cannot become its asset.
  engine::ObjectRef loadAsset(std::string_view name, AssetRequest request);
  const std::vector<Item>& assets() const { return items_; }
  const std::vector<Scene>& scenes() const { return scenes_; }
  std::vector<std::string> allScenePaths() const;

 private:
  AssetBundle() = default;
  std::string read(const std::string& file) const;

  engine::World* world_ = nullptr;
  std::string name_;
  std::filesystem::path root_;  // a folder, or the zip file
  void* zip_ = nullptr;         // zip_t*, kept out of the header
  std::vector<Item> items_;
  std::vector<Scene> scenes_;
  std::map<std::string, engine::ObjectRef, std::less<>> loaded_;
};

// The engine's way to open one: puts the bundle at `path` (inside the device's content folder)
// into an object variable.
class AssetBundleLoadFromFile final : public fsm::Action {
 public:
  fsm::FsmString path{fsm::none};
  fsm::FsmObject storeBundle{fsm::none};
  fsm::FsmEvent successEvent;
  fsm::FsmEvent failureEvent;
  static void parameters(fsm::ParamBuilder<AssetBundleLoadFromFile>& p);
  void onEnter() override;
};

}  // namespace korvel::devices
