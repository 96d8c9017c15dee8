#pragma once
// How C++ types appear to documents and scripts, said once: `Reflect<T>` gives a type's kind,
// its document form and its conversions to and from Value. Component fields, component
// properties, method arguments and the plain fields of actions all use it, so a kind is named
// in one vocabulary and derived from the C++ type, never written by hand.
//
// Component types are registered into a TypeRegistry object (no process-wide table): the
// catalogue of a run is built at start-up by one registration function per topic.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "korvel/engine/document.hpp"
#include "korvel/engine/enums.hpp"
#include "korvel/engine/game_object.hpp"
#include "korvel/engine/value.hpp"

namespace korvel::engine {

// The unqualified name of a class, as the compiler spells it ("NetworkView" for
// korvel::net::NetworkView), so registration never restates a class name.
template <class T>
constexpr std::string_view shortTypeName() {
  std::string_view s = __PRETTY_FUNCTION__;
  const auto from = s.find("T = ") + 4;
  s = s.substr(from);
  s = s.substr(0, s.find_first_of(";]"));
  const auto angle = s.find('<');
  const auto colon = s.substr(0, angle).rfind("::");
  return colon == std::string_view::npos ? s : s.substr(colon + 2);
}

// ---- one vocabulary of kinds ----

template <class T>
struct Reflect;

#define KORVEL_REFLECT(T, KIND)                                           \
  template <>                                                             \
  struct Reflect<T> {                                                     \
    static std::string kind() { return KIND; }                            \
    static Value get(const T& v);                                         \
    static bool set(T& v, const Value& x);                                \
    static void load(T& v, const nlohmann::json& j, LoadContext& ctx);    \
  };
KORVEL_REFLECT(bool, "bool")
KORVEL_REFLECT(int, "int")
KORVEL_REFLECT(float, "float")
KORVEL_REFLECT(std::string, "string")
KORVEL_REFLECT(Vector2, "vector2")
KORVEL_REFLECT(Vector3, "vector3")
KORVEL_REFLECT(Quaternion, "quaternion")
KORVEL_REFLECT(Color, "color")
KORVEL_REFLECT(Rect, "rect")
KORVEL_REFLECT(std::vector<std::string>, "string array")
KORVEL_REFLECT(std::vector<int>, "int array")
KORVEL_REFLECT(std::vector<float>, "float array")
KORVEL_REFLECT(std::vector<std::uint8_t>, "byte array")  // a byte buffer; reads as an int array
KORVEL_REFLECT(GameObjectRef, "gameObject")
KORVEL_REFLECT(std::vector<GameObjectRef>, "gameObject array")
KORVEL_REFLECT(ObjectRef, "object")
KORVEL_REFLECT(ArrayValue, "array")
#undef KORVEL_REFLECT

// Any value: a property whose kind depends on what it holds.
template <>
struct Reflect<Value> {
  static std::string kind() { return "var"; }
  static Value get(const Value& v) { return v; }
  static bool set(Value& v, const Value& x) {
    v = x;
    return true;
  }
};

// The value of `info` that a document names; fails the load otherwise.
int loadEnumIndex(const EnumInfo& info, const nlohmann::json& j, LoadContext& ctx);

template <class E>
  requires std::is_enum_v<E>
struct Reflect<E> {
  static std::string kind() { return "enum " + enumInfo<E>().name; }
  static Value get(const E& v) { return EnumValue{static_cast<int>(v)}; }
  static bool set(E& v, const Value& x) {
    const auto& info = enumInfo<E>();
    std::optional<int> n;
    if (auto* e = x.as<EnumValue>()) n = e->value;
    else if (auto* i = x.as<int>()) n = *i;
    else if (auto* s = x.as<std::string>()) n = info.find(*s);
    if (!n || info.nameOf(*n).empty()) return false;  // out of range: not a value of E
    v = static_cast<E>(*n);
    return true;
  }
  static void load(E& v, const nlohmann::json& j, LoadContext& ctx) { v = static_cast<E>(loadEnumIndex(enumInfo<E>(), j, ctx)); }
};

// ---- component types ----

struct FieldDesc {
  std::string name;
  std::string kind;  // Reflect<T>::kind() of the field's type
  std::function<Value(const Component&)> get;
  std::function<bool(Component&, const Value&)> set;  // false when read-only or the value does not convert
  std::function<void(Component&, const nlohmann::json&, LoadContext&)> load;  // empty: not in documents
};

// The outcome of calling a method by name: its result, or why the call could not be made.
struct CallResult {
  Value value;
  std::string error;  // empty when the call was made
  bool ok() const { return error.empty(); }
};

struct MethodDesc {
  std::string name;
  std::vector<std::string> parameterKinds;
  std::function<CallResult(Component&, std::span<const Value>)> call;
};

struct ComponentType {
  std::string name;
  std::function<std::shared_ptr<Component>()> create;  // empty for types no document creates
  std::vector<FieldDesc> fields;
  std::map<std::string, MethodDesc, std::less<>> methods;
  // Components with a document form of their own (a state machine) load themselves; their
  // other keys are read after the generic fields.
  std::function<void(Component&, const nlohmann::json&, LoadContext&)> customLoad;
  std::vector<std::string> customKeys;  // document keys customLoad reads
  // Copies what customLoad filled beyond the fields to a copy of a template; empty when the
  // component has no such state (or copies it itself, in cloneInto).
  std::function<void(const Component&, Component&)> copyState;
  const FieldDesc* field(std::string_view n) const;
  const MethodDesc* method(std::string_view n) const;
};

template <class C>
class ComponentBuilder {
 public:
  explicit ComponentBuilder(ComponentType& t) : t_(t) {}

  template <class M>
  ComponentBuilder& field(std::string name, M C::*member) {
    t_.fields.push_back(FieldDesc{
        std::move(name), Reflect<M>::kind(),
        [member](const Component& c) { return Reflect<M>::get(static_cast<const C&>(c).*member); },
        [member](Component& c, const Value& v) { return Reflect<M>::set(static_cast<C&>(c).*member, v); },
        [member](Component& c, const nlohmann::json& j, LoadContext& ctx) {
          Reflect<M>::load(static_cast<C&>(c).*member, j, ctx);
        }});
    return *this;
  }

  // A computed property: `get(const C&)` returns the value, `set(C&, T)` (optional) takes it.
  template <class G>
  ComponentBuilder& property(std::string name, G get) {
    using T = std::decay_t<std::invoke_result_t<G, const C&>>;
    t_.fields.push_back(FieldDesc{std::move(name), Reflect<T>::kind(),
                                  [get](const Component& c) { return Reflect<T>::get(get(static_cast<const C&>(c))); },
                                  [](Component&, const Value&) { return false; }, nullptr});
    return *this;
  }
  template <class G, class S>
  ComponentBuilder& property(std::string name, G get, S set) {
    using T = std::decay_t<std::invoke_result_t<G, const C&>>;
    t_.fields.push_back(FieldDesc{std::move(name), Reflect<T>::kind(),
                                  [get](const Component& c) { return Reflect<T>::get(get(static_cast<const C&>(c))); },
                                  [set](Component& c, const Value& v) {
                                    T x{};
                                    if (!Reflect<T>::set(x, v)) return false;
                                    set(static_cast<C&>(c), std::move(x));
                                    return true;
                                  },
                                  nullptr});
    return *this;
  }

  // A method callable by name. `defaults` stand for trailing arguments a caller may leave out
  // (the C++ default arguments, which the type cannot tell); any other missing argument is an
  // error.
  template <class R, class... A>
  ComponentBuilder& method(std::string name, R (C::*fn)(A...), std::vector<Value> defaults = {}) {
    MethodDesc m{name, {Reflect<std::decay_t<A>>::kind()...}, {}};
    m.call = [fn, name, defaults](Component& c, std::span<const Value> args) -> CallResult {
      constexpr std::size_t arity = sizeof...(A);
      if (args.size() > arity || args.size() + defaults.size() < arity)
        return {{}, "method '" + name + "' takes " + std::to_string(arity) + " argument(s), got " +
                        std::to_string(args.size())};
      std::vector<Value> all(args.begin(), args.end());
      for (std::size_t i = all.size(); i < arity; ++i) all.push_back(defaults[defaults.size() - (arity - i)]);
      return invoke(static_cast<C&>(c), fn, name, all, std::index_sequence_for<A...>{});
    };
    t_.methods[name] = std::move(m);
    return *this;
  }

  ComponentBuilder& load(std::function<void(C&, const nlohmann::json&, LoadContext&)> fn,
                         std::vector<std::string> keys) {
    t_.customLoad = [fn](Component& c, const nlohmann::json& j, LoadContext& ctx) { fn(static_cast<C&>(c), j, ctx); };
    t_.customKeys = std::move(keys);
    return *this;
  }
  // The members a document's own form (load) fills: a copy of a template gets them as it gets
  // the fields, so that it is configured as its original.
  template <class... M>
  ComponentBuilder& copies(M C::*... members) {
    t_.copyState = [members...](const Component& from, Component& to) {
      ((static_cast<C&>(to).*members = static_cast<const C&>(from).*members), ...);
    };
    return *this;
  }

 private:
  template <class R, class... A, std::size_t... I>
  static CallResult invoke(C& c, R (C::*fn)(A...), const std::string& name, const std::vector<Value>& args,
                           std::index_sequence<I...>) {
    std::tuple<std::decay_t<A>...> converted;
    std::string error;
    // Every argument is checked before the call: a mistyped one is named, nothing runs.
    ((error.empty() && !Reflect<std::decay_t<A>>::set(std::get<I>(converted), args[I])
          ? (error = "method '" + name + "': argument " + std::to_string(I + 1) + " must be " +
                     Reflect<std::decay_t<A>>::kind() + ", got " + std::string(varTypeName(args[I].kind())),
             0)
          : 0),
     ...);
    if (!error.empty()) return {{}, std::move(error)};
    if constexpr (std::is_void_v<R>) {
      (c.*fn)(std::get<I>(converted)...);
      return {};
    } else {
      return {Reflect<std::decay_t<R>>::get((c.*fn)(std::get<I>(converted)...)), {}};
    }
  }
  ComponentType& t_;
};

// The types one run knows: component types and enumerations, by name.
class TypeRegistry {
 public:
  TypeRegistry() = default;
  TypeRegistry(const TypeRegistry&) = delete;
  TypeRegistry& operator=(const TypeRegistry&) = delete;
  virtual ~TypeRegistry() = default;

  // Registers C (with `static void describe(ComponentBuilder<C>&)`) under its class name.
  template <class C>
  ComponentType& component(std::string name = std::string(shortTypeName<C>())) {
    ComponentType t;
    t.name = std::move(name);
    if constexpr (std::is_default_constructible_v<C>) t.create = [] { return std::make_shared<C>(); };
    ComponentBuilder<C> b(t);
    C::describe(b);
    return addComponent(typeid(C), std::move(t));
  }
  ComponentType& addComponent(std::type_index type, ComponentType info);

  template <class E>
    requires std::is_enum_v<E>
  void enumeration() {
    addEnum(enumInfo<E>());
  }
  void addEnum(const EnumInfo& info);

  const ComponentType* find(std::string_view name) const;
  const ComponentType* find(std::type_index type) const;
  // The type of a component as it stands: its most derived class.
  const ComponentType* find(const Component& c) const { return find(std::type_index(typeid(c))); }
  const EnumInfo* findEnum(std::string_view name) const;
  const std::map<std::string, ComponentType, std::less<>>& all() const { return byName_; }
  const std::map<std::string, const EnumInfo*, std::less<>>& enums() const { return enums_; }

  // What every World knows without a catalogue: the engine's own types.
  static const TypeRegistry& engineTypes();

 private:
  std::map<std::string, ComponentType, std::less<>> byName_;
  std::map<std::type_index, std::string> names_;
  std::map<std::string, const EnumInfo*, std::less<>> enums_;
};

// The engine's topic: Transform, Animator and the engine's enumerations.
void registerEngineTypes(TypeRegistry& types);

}  // namespace korvel::engine
