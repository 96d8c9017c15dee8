#pragma once
// Referees: a RefereeManager<T> is the registry of the live components of type T, which join
// and leave it themselves, with lookups by tag and by name. The first registry of a type to be
// enabled on a device is that type's Instance, and stays so while it exists.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "korvel/engine/reflection.hpp"
#include "korvel/engine/world.hpp"

namespace korvel::zones {

// The base of every registry; a marker documents may place as it is.
class RefereeManagerBase : public engine::Component {
 public:
  static void describe(engine::ComponentBuilder<RefereeManagerBase>&) {}
};

class RefereeController final : public engine::Component {
 public:
  static void describe(engine::ComponentBuilder<RefereeController>&) {}
};

// Tag and name comparison: exact, or ignoring case by code point (invariant, ordinal).
bool sameText(std::string_view a, std::string_view b, bool ignoreCase);

// Each registry type's Instance on one device.
class RefereeInstances {
 public:
  explicit RefereeInstances(engine::World&) {}
  std::unordered_map<std::type_index, std::weak_ptr<engine::Object>> instances;
};

template <class T>
class RefereeManager : public RefereeManagerBase {
 public:
  // The registry of T on this device, or nullptr.
  static RefereeManager* Instance(engine::World& world) {
    auto& map = world.state<RefereeInstances>().instances;
    auto it = map.find(typeid(RefereeManager<T>));
    if (it == map.end()) return nullptr;
    auto o = it->second.lock();
    return o && o->alive() ? dynamic_cast<RefereeManager*>(o.get()) : nullptr;
  }

  void onEnable() override {
    // A destroyed registry counts as none; a disabled one is still the Instance.
    if (!Instance(world())) world().template state<RefereeInstances>().instances[typeid(RefereeManager<T>)] = weak_from_this();
  }

  void Add(T* reference) { references_.push_back(reference); }
  void Remove(T* reference) {
    auto it = std::find(references_.begin(), references_.end(), reference);
    if (it != references_.end()) references_.erase(it);
  }
  // Members in joining order (ones destroyed since are skipped).
  std::vector<T*> References() const {
    std::vector<T*> out;
    for (auto* r : references_)
      if (r->alive()) out.push_back(r);
    return out;
  }
  T* FindByTag(std::string_view tag, bool ignoreCase = false) const { return first(tag, ignoreCase, true); }
  std::vector<T*> FindAllByTag(std::string_view tag, bool ignoreCase = false) const { return all(tag, ignoreCase, true); }
  T* FindByName(std::string_view name, bool ignoreCase = false) const { return first(name, ignoreCase, false); }
  std::vector<T*> FindAllByName(std::string_view name, bool ignoreCase = false) const {
    return all(name, ignoreCase, false);
  }

 protected:
  // The registry's document and script face, shared by every concrete registry.
  template <class R>
  static void registryMembers(engine::ComponentBuilder<R>& b) {
    b.property("References", [](const R& m) { return refs(m.References()); });
    using Find = engine::ObjectRef (R::*)(std::string, bool);
    using FindAll = engine::ArrayValue (R::*)(std::string, bool);
    b.method("FindByTag", static_cast<Find>(&R::findByTag), {false});
    b.method("FindAllByTag", static_cast<FindAll>(&R::findAllByTag), {false});
    b.method("FindByName", static_cast<Find>(&R::findByName), {false});
    b.method("FindAllByName", static_cast<FindAll>(&R::findAllByName), {false});
  }
  engine::ObjectRef findByTag(std::string tag, bool ignoreCase) { return ref(FindByTag(tag, ignoreCase)); }
  engine::ArrayValue findAllByTag(std::string tag, bool ignoreCase) { return refs(FindAllByTag(tag, ignoreCase)); }
  engine::ObjectRef findByName(std::string name, bool ignoreCase) { return ref(FindByName(name, ignoreCase)); }
  engine::ArrayValue findAllByName(std::string name, bool ignoreCase) { return refs(FindAllByName(name, ignoreCase)); }

 private:
  static engine::ObjectRef ref(T* r) { return r ? engine::ObjectRef(r->shared_from_this()) : engine::ObjectRef(); }
  static engine::ArrayValue refs(const std::vector<T*>& v) {
    engine::ArrayValue a{engine::VarType::Object, {}};
    for (auto* r : v) a.items.emplace_back(ref(r));
    return a;
  }
  const std::string& key(const T& r, bool byTag) const { return byTag ? r.gameObject().tag : r.gameObject().name; }
  T* first(std::string_view text, bool ignoreCase, bool byTag) const {
    for (auto* r : references_)
      if (r->alive() && sameText(key(*r, byTag), text, ignoreCase)) return r;
    return nullptr;
  }
  std::vector<T*> all(std::string_view text, bool ignoreCase, bool byTag) const {
    std::vector<T*> out;
    for (auto* r : references_)
      if (r->alive() && sameText(key(*r, byTag), text, ignoreCase)) out.push_back(r);
    return out;
  }
  // Members leave before they go; the alive checks guard the rest.
  std::vector<T*> references_;
};

// A registry member: joins when enabled, leaves when disabled.
class RefereeBehaviour : public engine::Component {
 public:
  void onEnable() final { OnEnable(); }
  void onDisable() final { OnDisable(); }

 protected:
  virtual void OnEnable() = 0;
  virtual void OnDisable() = 0;
};

class SuperCube;

class SuperCubeReferee final : public RefereeManager<SuperCube> {
 public:
  static void describe(engine::ComponentBuilder<SuperCubeReferee>& b) { registryMembers(b); }
};

class SuperCube final : public RefereeBehaviour {
 public:
  static void describe(engine::ComponentBuilder<SuperCube>&) {}

 protected:
  void OnEnable() override;
  void OnDisable() override;
};

}  // namespace korvel::zones
