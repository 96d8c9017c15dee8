#pragma once
// Content brought into the running game: assets out of opened bundles (AssetLoad), assets by key
// from the keyed content service (ResourcesLoad), the language table at start-up
// (LoadAddressableLanguage), keyed instances (AddresableIntanceObject), and the lookup and release
// actions.

#include <memory>
#include <string>

#include "korvel/devices/content/content_service.hpp"
#include "korvel/fsm/fsm.hpp"

namespace korvel::content {

// Where a loaded asset goes: the kind and the name of one variable of the owning state machine.
// The variable is looked up by name when the asset is stored. Documents write
// {"var": "name"} (the kind is the variable's), {"kind": "texture"} or both.
struct FsmStoreRef {
  engine::VarType kind = engine::VarType::Texture;
  std::string variableName;
};

}  // namespace korvel::content

namespace korvel::fsm {
template <>
const ParamKind& paramKind<content::FsmStoreRef>();
}

namespace korvel::content {

using fsm::FsmBool;
using fsm::FsmEvent;
using fsm::FsmFloat;
using fsm::FsmGameObject;
using fsm::FsmMaterial;
using fsm::FsmObject;
using fsm::FsmString;

// Takes one named asset out of an opened bundle; the store's kind says what it is.
class AssetLoad final : public fsm::Action {
 public:
  FsmString assetName{fsm::none};
  FsmObject bundle{fsm::none};
  FsmStoreRef storeAsset;
  FsmBool doNotSpawn{false};
  FsmEvent successEvent;
  FsmEvent failureEvent;

  static void parameters(fsm::ParamBuilder<AssetLoad>& p);
  void onEnter() override;
  std::string errorCheck() override;

 private:
  bool load();
};

// Loads one asset by key without blocking, reporting progress each frame.
class ResourcesLoad final : public fsm::Action {
 public:
  FsmString assetPath{fsm::none};
  FsmString assetFolder{fsm::none};
  FsmStoreRef storeAsset;
  FsmBool doNotSpawn{false};
  FsmBool isDone{fsm::none};
  FsmFloat progress{fsm::none};
  FsmEvent successEvent;
  FsmEvent failureEvent;

  static void parameters(fsm::ParamBuilder<ResourcesLoad>& p);
  void onEnter() override;
  void onUpdate() override;
  std::string errorCheck() override;

 private:
  bool startLoad();
  bool store();
  devices::ContentOperationRef _request;
  fsm::Variable* _objectVar = nullptr;
};

// Looks up where the content of a key is kept; writes the first location into `result`.
class AddressableRemoteLoad final : public fsm::Action {
 public:
  // No reset step: both start as the runtime's empty text.
  FsmString name;
  FsmString result;
  FsmEvent successEvent;
  FsmEvent failureEvent;

  static void parameters(fsm::ParamBuilder<AddressableRemoteLoad>& p);
  void onEnter() override;

 private:
  std::uint64_t run_ = 0;  // a later entry's lookup replaces an earlier one's outcome
};

// Gives loaded content back to the keyed content service.
class AddressableUnloadAsset final : public fsm::Action {
 public:
  FsmObject asset{fsm::none};
  FsmGameObject prefab{fsm::none};
  FsmMaterial material{fsm::none};

  static void parameters(fsm::ParamBuilder<AddressableUnloadAsset>& p);
  void onEnter() override;
};

// A placeholder for a bundle-to-scene step: finishes at once.
class AssetsBundleGetScen final : public fsm::Action {
 public:
  static void parameters(fsm::ParamBuilder<AssetsBundleGetScen>&) {}
  void onEnter() override { finish(); }
};

// Loads the language table when its object starts and makes it the CSV reader's source.
class LoadAddressableLanguage final : public engine::Component {
 public:
  void start() override;
  static void describe(engine::ComponentBuilder<LoadAddressableLanguage>&) {}
};

// Asks the keyed content service for an instance of one referenced asset when its object starts.
class AddresableIntanceObject final : public engine::Component {
 public:
  std::string objectAddres;  // the key of the asset
  void start() override;
  void update() override {}
  static void describe(engine::ComponentBuilder<AddresableIntanceObject>& b) {
    b.field("objectAddres", &AddresableIntanceObject::objectAddres);
  }
};

}  // namespace korvel::content
