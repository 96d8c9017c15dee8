/*
 * Brings assets into variables of a state machine and lets documents name those variables. The two
 * loading actions turn the kind of their store reference into a typed request, one against an
 * opened bundle within a single call, the other against the content service over several frames,
 * and both end in storeInto(), whose result picks the success or failure event. The lookup action
 * and the language component finish their work in completion callbacks instead, which may run
 * after their own call has returned. The last part reads a store reference from JSON, checks it
 * against the machine's variables and writes it back.
 */
#include "korvel/content/content_loaders.hpp"

#include <nlohmann/json.hpp>

#include "korvel/devices/content/asset_bundle.hpp"
#include "korvel/utilities/csv_reader.hpp"
#include "korvel/content/registration.hpp"

namespace korvel::content {

using devices::AssetBundle;
using devices::AssetKind;
using devices::AssetRequest;
using devices::AsyncOperationStatus;
using devices::ContentError;
using devices::ContentService;
using engine::ObjectRef;
using engine::Value;
using engine::VarType;
using nlohmann::json;

namespace {

constexpr const char* kUnsupported = "Only GameObject, Texture, Sprites, AudioClip and Material are supported";

// Shared by the editor-style checks and the loads themselves, so an unsupported kind is refused at
// run time even if errorCheck() was not consulted.
bool supported(VarType k) {
  return k == VarType::GameObject || k == VarType::String || k == VarType::Material || k == VarType::Texture ||
         k == VarType::Object;
}

// Call only after supported() has accepted the kind: the default branch would turn any other kind
// into an untyped request as well.
AssetRequest requestFor(VarType k) {
  switch (k) {
    case VarType::GameObject: return {AssetKind::GameObject};
    case VarType::String: return {AssetKind::Text};
    case VarType::Material: return {AssetKind::Material};
    case VarType::Texture: return {AssetKind::Texture};
    default: return {};  // the object kind: untyped
  }
}

// Gives null for an empty name, an unknown variable or one of another kind. Except for the object
// kind, storeInto() takes null as "nowhere to write" and can still succeed.
fsm::Variable* variableOf(fsm::Action& a, const FsmStoreRef& ref) {
  if (ref.variableName.empty()) return nullptr;
  auto* v = a.fsm().findVariable(ref.variableName);
  return v && v->type == ref.kind ? v : nullptr;
}

// The class an object variable declares; undeclared means any engine object, which no loaded
// asset is exactly.
std::string declaredType(const fsm::Variable* v) {
  return v && !v->objectType.empty() ? v->objectType : std::string("Object");
}

// Writes the asset into the variable `ref` names. The object kind keeps it only when its class
// is exactly the variable's declared one. False when the store fails.
bool storeInto(fsm::Action& a, const FsmStoreRef& ref, const ObjectRef& asset, bool doNotSpawn,
               fsm::Variable* objectVar = nullptr) {
  // The object kind uses the variable its caller looked up before loading; the others look theirs
  // up only now.
  fsm::Variable* v = ref.kind == VarType::Object ? objectVar : variableOf(a, ref);
  if (!asset || !asset->alive()) {
    // The object kind stores what it was given, nothing included; the other kinds store only
    // what they found.
    if (ref.kind == VarType::Object && v) v->set(Value(ObjectRef{}));
    return false;
  }
  switch (ref.kind) {
    case VarType::GameObject: {
      auto* original = dynamic_cast<engine::GameObject*>(asset.get());
      if (!original) return false;
      engine::GameObject* stored = original;
      // The copy is made even when no variable receives it, so an action without a store name
      // still puts the object into the world.
      if (!doNotSpawn) stored = &a.world().instantiate(*original, nullptr);
      if (v) v->set(Value(engine::GameObjectRef(stored->sharedFromThis())));
      return true;
    }
    case VarType::String: {
      auto* text = dynamic_cast<devices::TextAsset*>(asset.get());
      if (!text) return false;
      if (v) v->set(Value(text->text));
      return true;
    }
    case VarType::Material:
    case VarType::Texture:
      if (v) v->set(Value(asset));
      return true;
    case VarType::Object: {
      if (v) v->set(Value(asset));
      // The asset is written first and taken out again if its class differs. With a variable
      // declared as "Sprite" and an asset of class "Texture", the variable ends up empty and the
      // load counts as failed. Without a variable the result is false too.
      const bool exact = asset->className() == declaredType(v);
      if (!exact && v) v->set(Value(ObjectRef{}));
      return exact && v;
    }
    default: return false;
  }
}

bool emptyText(const FsmString& s) { return s.isNone() || s.value().empty(); }

// Runs `fn` on a later frame only while the state machine that asked still exists.
template <class A, class F>
auto whileAlive(A& action, F fn) {
  // The callback holds the machine weakly, so a pending load does not keep it in existence. The
  // raw action pointer is touched only after the lock has succeeded, and the locked reference
  // lasts until `fn` returns; this relies on the action living as long as its machine.
  return [life = action.fsm().weak_from_this(), a = &action, fn](devices::ContentOperation& op) {
    auto held = life.lock();
    if (held && held->alive()) fn(*a, op);
  };
}

}  // namespace

// ---- AssetLoad ----

void AssetLoad::parameters(fsm::ParamBuilder<AssetLoad>& p) {
  p.param("assetName", &AssetLoad::assetName).tooltip("Name of the asset inside the bundle");
  p.param("bundle", &AssetLoad::bundle).tooltip("The opened asset bundle");
  p.param("storeAsset", &AssetLoad::storeAsset).tooltip("Where the asset goes; its kind says what is loaded");
  p.param("doNotSpawn", &AssetLoad::doNotSpawn).tooltip("Game objects: store the template itself, not a copy");
  p.param("successEvent", &AssetLoad::successEvent);
  p.param("failureEvent", &AssetLoad::failureEvent);
}

std::string AssetLoad::errorCheck() { return supported(storeAsset.kind) ? std::string() : kUnsupported; }

bool AssetLoad::load() {
  // A copy of the reference, so the bundle object cannot be destroyed while `b` points into it.
  const ObjectRef held = bundle.value();
  auto* b = dynamic_cast<AssetBundle*>(held.get());
  // Covers an unset reference, an object that is not a bundle and a bundle that is no longer
  // alive.
  if (!b || !b->alive()) {
    world().log.info("Failed to load AssetBundle!");
    return false;
  }
  if (!supported(storeAsset.kind)) return false;
  const auto asset = b->loadAsset(assetName.value(), requestFor(storeAsset.kind));
  fsm::Variable* objectVar = storeAsset.kind == VarType::Object ? fsm().findVariable(storeAsset.variableName) : nullptr;
  // A variable of another kind is treated as missing, which makes storeInto() report failure.
  if (objectVar && objectVar->type != VarType::Object) objectVar = nullptr;
  return storeInto(*this, storeAsset, asset, doNotSpawn.value(), objectVar);
}

void AssetLoad::onEnter() {
  bool ok = false;
  // An empty name fails without looking at the bundle, so nothing is logged about it.
  if (!emptyText(assetName)) {
    try {
      ok = load();
    } catch (const ContentError&) {
      ok = false;  // the engine's own errors count as a failed load; others reach the runtime
    }
  }
  // The action is finished before the event goes out, whatever the outcome.
  finish();
  fire(ok ? successEvent : failureEvent);
}

// ---- ResourcesLoad ----

void ResourcesLoad::parameters(fsm::ParamBuilder<ResourcesLoad>& p) {
  p.param("assetPath", &ResourcesLoad::assetPath).tooltip("Key of the asset");
  p.param("assetFolder", &ResourcesLoad::assetFolder).tooltip("Emptied at every load, then put before the key");
  p.param("storeAsset", &ResourcesLoad::storeAsset).tooltip("Where the asset goes; its kind says what is requested");
  p.param("doNotSpawn", &ResourcesLoad::doNotSpawn).tooltip("Game objects: store the template itself, not a copy");
  p.param("isDone", &ResourcesLoad::isDone).tooltip("True once the load has completed");
  p.param("progress", &ResourcesLoad::progress).tooltip("Completed fraction of the load, 0 to 1");
  p.param("successEvent", &ResourcesLoad::successEvent);
  p.param("failureEvent", &ResourcesLoad::failureEvent);
}

std::string ResourcesLoad::errorCheck() { return supported(storeAsset.kind) ? std::string() : kUnsupported; }

bool ResourcesLoad::startLoad() {
  assetFolder = std::string();
  const std::string key = assetFolder.value() + assetPath.value();
  if (!supported(storeAsset.kind)) return false;
  // Looked up once here and kept in _objectVar until store() runs, perhaps many frames later.
  if (storeAsset.kind == VarType::Object) {
    _objectVar = fsm().findVariable(storeAsset.variableName);
    if (_objectVar && _objectVar->type != VarType::Object) _objectVar = nullptr;
  }
  _request = ContentService::of(world()).loadAsset(key, requestFor(storeAsset.kind));
  // A request that has failed already is reported at once by onEnter() instead of on the next
  // update.
  return _request->status() != AsyncOperationStatus::Failed;
}

void ResourcesLoad::onEnter() {
  // The same action object serves every entry of its state. Without these resets, onUpdate() could
  // read the request or the variable of an earlier entry.
  _request.reset();
  _objectVar = nullptr;
  isDone = false;
  bool started = false;
  if (!emptyText(assetPath)) {
    try {
      started = startLoad();
    } catch (const ContentError&) {
      started = false;
    }
  }
  // A started load leaves the action unfinished, and onUpdate() brings it to its end.
  if (!started) {
    finish();
    fire(failureEvent);
  }
}

bool ResourcesLoad::store() {
  // Needs a request, which onUpdate() has checked. A completed load without a result is a failure
  // as well.
  if (!_request->result() || _request->status() == AsyncOperationStatus::Failed) return false;
  return storeInto(*this, storeAsset, _request->result(), doNotSpawn.value(), _objectVar);
}

void ResourcesLoad::onUpdate() {
  if (!_request) return;
  // Written before the status is tested, so the frame that completes the load also reports its
  // fraction.
  progress = _request->percentComplete();
  // None means the load is still under way; any other status, failure included, ends the action in
  // this call.
  if (_request->status() == AsyncOperationStatus::None) return;
  isDone = _request->isDone();
  const bool ok = store();
  finish();
  fire(ok ? successEvent : failureEvent);
}

// ---- lookup and release ----

void AddressableRemoteLoad::parameters(fsm::ParamBuilder<AddressableRemoteLoad>& p) {
  p.param("name", &AddressableRemoteLoad::name).tooltip("Content key");
  p.param("result", &AddressableRemoteLoad::result).tooltip("Receives the first location of the key");
  p.param("successEvent", &AddressableRemoteLoad::successEvent).tooltip("Sent when the key has a location");
  p.param("failureEvent", &AddressableRemoteLoad::failureEvent).tooltip("Sent when the key has none");
}

void AddressableRemoteLoad::onEnter() {
  auto op = ContentService::of(world()).loadResourceLocations(name.value());
  // The number is copied into the callback. If entry 1 is still waiting when entry 2 raises run_
  // to 2, the answer to entry 1 carries 1, differs from run_ and is dropped without an event.
  const auto run = ++run_;
  op->onCompleted(whileAlive(*this, [run](AddressableRemoteLoad& self, devices::ContentOperation& done) {
    if (run != self.run_) return;
    if (done.status() != AsyncOperationStatus::Succeeded || done.locations().empty()) return self.fire(self.failureEvent);
    self.result = done.locations().front();
    self.fire(self.successEvent);
  }));
  // The action does not wait for the lookup: it finishes now, and the result and event follow from
  // the callback if the machine is still alive.
  finish();
}

void AddressableUnloadAsset::parameters(fsm::ParamBuilder<AddressableUnloadAsset>& p) {
  p.param("asset", &AddressableUnloadAsset::asset).tooltip("Released as a sprite");
  p.param("prefab", &AddressableUnloadAsset::prefab).tooltip("Released as a game object");
  p.param("material", &AddressableUnloadAsset::material).tooltip("Released as a material");
}

// The three inputs are independent: each one that is set is released, and the others are skipped.
void AddressableUnloadAsset::onEnter() {
  auto& service = ContentService::of(world());
  if (const ObjectRef& a = asset.value(); a && a->alive()) {
    // Released as a sprite: any other object stands for none.
    service.release(dynamic_cast<devices::Sprite*>(a.get()) ? a : ObjectRef{});
  }
  if (auto* go = prefab.get()) service.release(go);
  if (const ObjectRef& m = material.value(); m && m->alive()) service.release(m);
}

// ---- components ----

void LoadAddressableLanguage::start() {
  auto op = ContentService::of(world()).loadAsset("Languages_qavi", AssetRequest{AssetKind::Text});
  // Only the world is captured, not the component, so the table is still installed if the
  // component has gone by then. The world itself must outlive the operation.
  op->onCompleted([&world = world()](devices::ContentOperation& done) {
    world.log.info("Загрузка завершилась");
    auto text = std::dynamic_pointer_cast<devices::TextAsset>(done.result());
    // A failed load and an asset that is not text both end here, and the CSV reader keeps the
    // source it had.
    if (!text) {
      world.log.info("Загрузка нет файла");
      return;
    }
    utilities::csvReader::setData(world, std::move(text));
  });
}

// The returned operation is dropped, so neither success nor failure is noticed here.
void AddresableIntanceObject::start() { ContentService::of(world()).instantiate(objectAddres, nullptr, false); }

void registerContentLoaders(fsm::Catalogue& c) {
  c.actions.add<AssetLoad>("content");
  c.actions.add<ResourcesLoad>("content");
  c.actions.add<AddressableRemoteLoad>("content");
  c.actions.add<AddressableUnloadAsset>("content");
  c.actions.add<AssetsBundleGetScen>("content");
  c.component<LoadAddressableLanguage>();
  c.component<AddresableIntanceObject>();
}

}  // namespace korvel::content

// ---- the store reference as a parameter ----

namespace korvel::fsm {

using nlohmann::json;

namespace {

void loadStoreRef(void* m, const json& j, LoadScope& s, const ParamDesc& d) {
  auto& ref = *static_cast<content::FsmStoreRef*>(m);
  // Starts from the defaults, so null in a document means kind Texture and no variable, whatever
  // the member held before.
  ref = content::FsmStoreRef{};
  if (j.is_null()) return;
  if (!j.is_object()) s.ctx.fail("'" + d.name + "' is {\"var\": name}, {\"kind\": kind} or both");
  for (auto& [k, v] : j.items())
    if (k != "var" && k != "kind") s.ctx.fail("'" + d.name + "': unknown key '" + k + "'");
  // The kind is read before the variable because the check below compares the two. The code after
  // each fail() counts on it not returning: `*kind` would otherwise read an empty optional.
  if (j.contains("kind")) {
    auto _ = s.ctx.at("kind");
    const auto kind = j["kind"].is_string() ? engine::varTypeFromName(j["kind"].get<std::string>()) : std::nullopt;
    if (!kind) s.ctx.fail("unknown variable kind");
    ref.kind = *kind;
  }
  if (j.contains("var")) {
    auto _ = s.ctx.at("var");
    if (!j["var"].is_string()) s.ctx.fail("\"var\" names a variable");
    const auto name = j["var"].get<std::string>();
    const auto* v = s.fsm.findVariable(name);
    if (!v) s.ctx.fail("unknown variable '" + name + "'");
    // Only an explicit kind can clash: {"kind": "texture", "var": "hero"} fails if hero is a game
    // object, while {"var": "hero"} simply takes over its kind.
    if (j.contains("kind") && v->type != ref.kind)
      s.ctx.fail("variable '" + name + "' is " + std::string(engine::varTypeName(v->type)) + ", not " +
                 std::string(engine::varTypeName(ref.kind)));
    ref.kind = v->type;
    ref.variableName = name;
  }
}

}  // namespace

// Writing always gives the kind and adds "var" only when a variable is named, a form
// loadStoreRef() reads back to the same reference. The test at the end looks at the name alone, so
// a reference with just a kind counts as having no variable.
template <>
const ParamKind& paramKind<content::FsmStoreRef>() {
  static const ParamKind k{
      [](const ParamDesc&) { return std::string("storeReference"); }, &loadStoreRef,
      [](const void* m, const ParamDesc&, json& out) {
        const auto& ref = *static_cast<const content::FsmStoreRef*>(m);
        out = json{{"kind", std::string(engine::varTypeName(ref.kind))}};
        if (!ref.variableName.empty()) out["var"] = ref.variableName;
      },
      [](const void* m) { return static_cast<const content::FsmStoreRef*>(m)->variableName.empty(); }, nullptr};
  return k;
}

}  // namespace korvel::fsm
