#pragma once
// Component types by name: how documents create them, which fields they expose, and which
// operations can be called by method name (messages, state-machine property access).

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "platform/engine/document.hpp"
#include "platform/engine/enums.hpp"
#include "platform/engine/game_object.hpp"
#include "platform/engine/value.hpp"

namespace korvel::engine {

struct FieldDesc {
  std::string name;
  std::string kind;  // "string", "int", "float", "bool", "vector3", "color", "enum:<Type>", ...
  std::function<Value(const Component&)> get;
  std::function<bool(Component&, const Value&)> set;  // false when the value does not convert
  std::function<void(Component&, const nlohmann::json&, LoadContext&)> load;
};

struct MethodDesc {
  std::string name;
  std::function<Value(Component&, std::span<const Value>)> call;
};

struct ComponentType {
  std::string name;
  std::function<std::shared_ptr<Component>()> create;
  std::vector<FieldDesc> fields;
  std::map<std::string, MethodDesc, std::less<>> methods;
  // Components with a document form of their own (a state machine) load themselves; their
  // other keys are read after the generic fields.
  std::function<void(Component&, const nlohmann::json&, LoadContext&)> customLoad;
  std::vector<std::string> customKeys;  // document keys customLoad reads
  const FieldDesc* field(std::string_view n) const;
  const MethodDesc* method(std::string_view n) const;
};

class ComponentRegistry {
 public:
  static ComponentRegistry& instance();
  void add(std::type_index type, ComponentType info);
  const ComponentType* find(std::string_view name) const;
  const ComponentType* find(std::type_index type) const;
  const std::map<std::string, ComponentType, std::less<>>& all() const { return byName_; }

 private:
  std::map<std::string, ComponentType, std::less<>> byName_;
  std::map<std::type_index, std::string> names_;
};

// Conversions between a field's C++ type and Value / document JSON.
template <class T>
struct FieldTraits;

#define KORVEL_FIELD_TRAIT(T, KIND)                                                     \
  template <>                                                                           \
  struct FieldTraits<T> {                                                               \
    static std::string kind() { return KIND; }                                          \
    static Value get(const T& v);                                                       \
    static bool set(T& v, const Value& x);                                              \
    static void load(T& v, const nlohmann::json& j, LoadContext& ctx);                  \
  };
KORVEL_FIELD_TRAIT(bool, "bool")
KORVEL_FIELD_TRAIT(int, "int")
KORVEL_FIELD_TRAIT(float, "float")
KORVEL_FIELD_TRAIT(std::string, "string")
KORVEL_FIELD_TRAIT(Vector2, "vector2")
KORVEL_FIELD_TRAIT(Vector3, "vector3")
KORVEL_FIELD_TRAIT(Quaternion, "quaternion")
KORVEL_FIELD_TRAIT(Color, "color")
KORVEL_FIELD_TRAIT(Rect, "rect")
KORVEL_FIELD_TRAIT(std::vector<std::string>, "string array")
KORVEL_FIELD_TRAIT(std::vector<int>, "int array")
KORVEL_FIELD_TRAIT(std::vector<float>, "float array")
KORVEL_FIELD_TRAIT(GameObjectRef, "gameObject")
KORVEL_FIELD_TRAIT(std::vector<GameObjectRef>, "gameObject array")
#undef KORVEL_FIELD_TRAIT

template <class E>
  requires std::is_enum_v<E>
struct FieldTraits<E> {
  static std::string kind() { return "enum:" + enumInfo<E>().name; }
  static Value get(const E& v) { return EnumValue{static_cast<int>(v)}; }
  static bool set(E& v, const Value& x) {
    if (auto* e = x.as<EnumValue>()) { v = static_cast<E>(e->value); return true; }
    if (auto* i = x.as<int>()) { v = static_cast<E>(*i); return true; }
    if (auto* s = x.as<std::string>())
      if (auto f = enumInfo<E>().find(*s)) { v = static_cast<E>(*f); return true; }
    return false;
  }
  static void load(E& v, const nlohmann::json& j, LoadContext& ctx) {
    if (!j.is_string()) ctx.fail("expected a " + enumInfo<E>().name + " value name");
    auto f = enumInfo<E>().find(j.get<std::string>());
    if (!f) ctx.fail("unknown " + enumInfo<E>().name + " value '" + j.get<std::string>() + "'");
    v = static_cast<E>(*f);
  }
};

// Conversion of a method argument or result.
template <class T>
struct ArgTraits {
  static T from(const Value& v) {
    T out{};
    FieldTraits<std::decay_t<T>>::set(out, v);
    return out;
  }
  static Value to(const T& v) { return FieldTraits<std::decay_t<T>>::get(v); }
};
template <>
struct ArgTraits<Value> {
  static Value from(const Value& v) { return v; }
  static Value to(const Value& v) { return v; }
};

template <class C>
class ComponentBuilder {
 public:
  explicit ComponentBuilder(ComponentType& t) : t_(t) {}

  template <class M>
  ComponentBuilder& field(std::string name, M C::*member) {
    t_.fields.push_back(FieldDesc{
        name, FieldTraits<M>::kind(),
        [member](const Component& c) { return FieldTraits<M>::get(static_cast<const C&>(c).*member); },
        [member](Component& c, const Value& v) { return FieldTraits<M>::set(static_cast<C&>(c).*member, v); },
        [member](Component& c, const nlohmann::json& j, LoadContext& ctx) {
          FieldTraits<M>::load(static_cast<C&>(c).*member, j, ctx);
        }});
    return *this;
  }

  // A read-only (or computed) property.
  ComponentBuilder& property(std::string name, std::string kind, std::function<Value(const C&)> get,
                             std::function<bool(C&, const Value&)> set = {}) {
    t_.fields.push_back(FieldDesc{
        name, std::move(kind), [get](const Component& c) { return get(static_cast<const C&>(c)); },
        [set](Component& c, const Value& v) { return set ? set(static_cast<C&>(c), v) : false; }, nullptr});
    return *this;
  }

  template <class R, class... A>
  ComponentBuilder& method(std::string name, R (C::*fn)(A...)) {
    t_.methods[name] = MethodDesc{name, [fn](Component& c, std::span<const Value> args) -> Value {
      return invoke(static_cast<C&>(c), fn, args, std::index_sequence_for<A...>{});
    }};
    return *this;
  }

  ComponentBuilder& load(std::function<void(C&, const nlohmann::json&, LoadContext&)> fn,
                         std::vector<std::string> keys) {
    t_.customLoad = [fn](Component& c, const nlohmann::json& j, LoadContext& ctx) { fn(static_cast<C&>(c), j, ctx); };
    t_.customKeys = std::move(keys);
    return *this;
  }

 private:
  template <class R, class... A, std::size_t... I>
  static Value invoke(C& c, R (C::*fn)(A...), std::span<const Value> args, std::index_sequence<I...>) {
    static const Value none;
    if constexpr (std::is_void_v<R>) {
      (c.*fn)(ArgTraits<std::decay_t<A>>::from(I < args.size() ? args[I] : none)...);
      return {};
    } else {
      return ArgTraits<std::decay_t<R>>::to((c.*fn)(ArgTraits<std::decay_t<A>>::from(I < args.size() ? args[I] : none)...));
    }
  }
  ComponentType& t_;
};

template <class C>
struct ComponentRegistrar {
  explicit ComponentRegistrar(const char* name) {
    ComponentType t;
    t.name = name;
    t.create = [] { return std::make_shared<C>(); };
    ComponentBuilder<C> b(t);
    C::describe(b);
    ComponentRegistry::instance().add(typeid(C), std::move(t));
  }
};

}  // namespace korvel::engine

// In a .cpp: registers C (with `static void describe(ComponentBuilder<C>&)`) under its name.
#define KORVEL_COMPONENT_NAMED(C, NAME) \
  static const ::korvel::engine::ComponentRegistrar<C> korvel_component_registrar_##C{NAME};
#define KORVEL_COMPONENT(C) KORVEL_COMPONENT_NAMED(C, #C)
