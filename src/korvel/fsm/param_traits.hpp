#pragma once
// The parameter list of an action: one declaration per parameter, in declaration order, from
// which come the loader, the listing, the required check and the editor check.
//
//   static void parameters(ParamBuilder<Wait>& p) {
//     p.param("time", &Wait::time).required().tooltip("Seconds to wait");
//     p.param("finishEvent", &Wait::finishEvent);
//   }
//
// A descriptor is plain data: the member's offset and the table of its C++ type (ParamKind).
// What a kind does is compiled once, in param_traits.cpp, never once per action.

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "korvel/engine/reflection.hpp"
#include "korvel/fsm/params.hpp"

namespace korvel::fsm {

enum class Section { None, Request, Response, Misc };

// Where parameters load: the document place, the machine they bind into, the World's event
// names and the run's enumerations.
struct LoadScope {
  engine::LoadContext& ctx;
  Fsm& fsm;
  EventTable& events;
  const engine::TypeRegistry& types;
};

struct ParamDesc;
using ParamList = std::vector<ParamDesc>;

// What one C++ parameter type does; one table per type.
struct ParamKind {
  std::string (*kind)(const ParamDesc&);
  void (*load)(void* member, const nlohmann::json& j, LoadScope& s, const ParamDesc& d);
  void (*toJson)(const void* member, const ParamDesc& d, nlohmann::json& out);
  bool (*isUnset)(const void* member);
  const ParamList* (*children)();  // groups: their own parameters
};

struct ParamDesc {
  std::string name;
  Section section = Section::None;
  bool required = false;
  bool variableOnly = false;               // holder parameters and stores: variables only
  std::string objectType;                  // the holder class an object parameter declares
  const engine::EnumInfo* enumInfo = nullptr;  // the enumeration an enum parameter is written in
  std::string tooltip;
  std::ptrdiff_t offset = 0;               // of the member from the owner the list describes
  const ParamKind* ops = nullptr;

  std::string kind() const { return ops->kind(*this); }
  void* member(void* owner) const { return static_cast<char*>(owner) + offset; }
  const void* member(const void* owner) const { return static_cast<const char*>(owner) + offset; }
  void load(void* owner, const nlohmann::json& j, LoadScope& s) const { ops->load(member(owner), j, s, *this); }
  nlohmann::json toJson(const void* owner) const;  // the document form of the member's value
  bool isUnset(const void* owner) const { return ops->isUnset(member(owner)); }
  const ParamList* children() const { return ops->children ? ops->children() : nullptr; }
};

// The table of a parameter type: the standard kinds' are defined in param_traits.cpp; a plain
// field of any type a component field takes (engine::Reflect<T>) gets its table from the
// template below, plain enumerations and parameter groups from theirs. Another kind declares
// its own specialization beside its type (as network/param_lists.hpp does).
template <class M>
const ParamKind& paramKind();
#define KORVEL_STANDARD_PARAM_KIND(T) \
  template <>                         \
  const ParamKind& paramKind<T>();
KORVEL_STANDARD_PARAM_KIND(FsmString)
KORVEL_STANDARD_PARAM_KIND(FsmInt)
KORVEL_STANDARD_PARAM_KIND(FsmFloat)
KORVEL_STANDARD_PARAM_KIND(FsmBool)
KORVEL_STANDARD_PARAM_KIND(FsmColor)
KORVEL_STANDARD_PARAM_KIND(FsmVector2)
KORVEL_STANDARD_PARAM_KIND(FsmVector3)
KORVEL_STANDARD_PARAM_KIND(FsmQuaternion)
KORVEL_STANDARD_PARAM_KIND(FsmRect)
KORVEL_STANDARD_PARAM_KIND(FsmObject)
KORVEL_STANDARD_PARAM_KIND(FsmMaterial)
KORVEL_STANDARD_PARAM_KIND(FsmTexture)
KORVEL_STANDARD_PARAM_KIND(FsmGameObject)
KORVEL_STANDARD_PARAM_KIND(FsmEnum)
KORVEL_STANDARD_PARAM_KIND(FsmArray)
KORVEL_STANDARD_PARAM_KIND(FsmVar)
KORVEL_STANDARD_PARAM_KIND(FsmVarList)
KORVEL_STANDARD_PARAM_KIND(FsmEvent)
KORVEL_STANDARD_PARAM_KIND(FsmOwner)
KORVEL_STANDARD_PARAM_KIND(FsmEventTarget)
// Plain fields whose document form refuses null as well as a variable.
KORVEL_STANDARD_PARAM_KIND(bool)
KORVEL_STANDARD_PARAM_KIND(int)
KORVEL_STANDARD_PARAM_KIND(float)
KORVEL_STANDARD_PARAM_KIND(std::string)
KORVEL_STANDARD_PARAM_KIND(std::vector<std::string>)
#undef KORVEL_STANDARD_PARAM_KIND

// Loads every parameter of `list` that the JSON object names into `owner`; unknown keys fail.
void loadParams(const ParamList& list, void* owner, const nlohmann::json& j, LoadScope& s,
                std::initializer_list<std::string_view> ignoredKeys = {});

// ---- derived parameter types ----
// A member type may refine a standard kind: `using ParamBase = FsmObject;` plus what it
// declares about itself (`holderClass()`, `enumInfo()`), read once at declaration.

template <class M>
struct ParamBaseOf {
  using type = M;
};
template <class M>
  requires requires { typename M::ParamBase; }
struct ParamBaseOf<M> {
  using type = typename M::ParamBase;
};

template <class E>
  requires std::is_enum_v<E>
struct ParamBaseOf<FsmEnumOf<E>> {
  using type = FsmEnum;
};

// ---- groups and plain enumerations ----

template <class Owner>
class ParamBuilder;

// A nested group of parameters: a struct with its own `static void parameters(ParamBuilder<G>&)`.
template <class G>
concept ParamGroup = requires(ParamBuilder<G>& b) { G::parameters(b); };

namespace detail {
// What the templates below need, compiled once in param_traits.cpp.
int loadEnumIndex(const engine::EnumInfo& info, const nlohmann::json& j, LoadScope& s, const ParamDesc& d);
void enumName(const engine::EnumInfo& info, int value, nlohmann::json& out);
void loadGroup(const ParamList& list, void* g, const nlohmann::json& j, LoadScope& s, const ParamDesc& d);
void groupToJson(const ParamList& list, const void* g, nlohmann::json& out);
void loadGroupList(const ParamList& list, void* v, void (*resize)(void*, std::size_t),
                   void* (*element)(void*, std::size_t), const nlohmann::json& j, LoadScope& s, const ParamDesc& d);
void groupListToJson(const ParamList& list, const void* v, std::size_t (*count)(const void*),
                     const void* (*element)(const void*, std::size_t), nlohmann::json& out);
std::string plainKind(const std::string& kind);
// A plain field is set in the document, never bound: fails the load for a variable reference.
void refuseVariable(const nlohmann::json& j, LoadScope& s, const ParamDesc& d);
void valueToJson(const engine::Value& v, nlohmann::json& out);

// A type a component field takes: what Reflect<T> says of it is its kind, its value and its load.
template <class T>
concept PlainField = requires(T& v, const T& c, const nlohmann::json& j, engine::LoadContext& ctx) {
  engine::Reflect<T>::kind();
  engine::Reflect<T>::get(c);
  engine::Reflect<T>::load(v, j, ctx);
};
template <class T>
inline constexpr bool kUnsupportedParam = false;

template <class G>
const ParamList& groupParams();

template <class E>
const ParamKind& plainEnumKind() {
  static const ParamKind k{
      [](const ParamDesc&) { return plainKind(engine::Reflect<E>::kind()); },
      [](void* m, const nlohmann::json& j, LoadScope& s, const ParamDesc& d) {
        *static_cast<E*>(m) = static_cast<E>(loadEnumIndex(engine::enumInfo<E>(), j, s, d));
      },
      [](const void* m, const ParamDesc&, nlohmann::json& out) {
        enumName(engine::enumInfo<E>(), static_cast<int>(*static_cast<const E*>(m)), out);
      },
      [](const void*) { return false; }, nullptr};
  return k;
}

template <class G>
const ParamKind& groupKind() {
  static const ParamKind k{[](const ParamDesc&) { return std::string("group"); },
                           [](void* m, const nlohmann::json& j, LoadScope& s, const ParamDesc& d) {
                             loadGroup(groupParams<G>(), m, j, s, d);
                           },
                           [](const void* m, const ParamDesc&, nlohmann::json& out) { groupToJson(groupParams<G>(), m, out); },
                           [](const void*) { return false; }, [] { return &groupParams<G>(); }};
  return k;
}

template <class G>
const ParamKind& groupListKind() {
  using V = std::vector<G>;
  static const ParamKind k{
      [](const ParamDesc&) { return std::string("group list"); },
      [](void* m, const nlohmann::json& j, LoadScope& s, const ParamDesc& d) {
        loadGroupList(
            groupParams<G>(), m, [](void* v, std::size_t n) { static_cast<V*>(v)->assign(n, G{}); },
            [](void* v, std::size_t i) -> void* { return &(*static_cast<V*>(v))[i]; }, j, s, d);
      },
      [](const void* m, const ParamDesc&, nlohmann::json& out) {
        groupListToJson(
            groupParams<G>(), m, [](const void* v) { return static_cast<const V*>(v)->size(); },
            [](const void* v, std::size_t i) -> const void* { return &(*static_cast<const V*>(v))[i]; }, out);
      },
      [](const void*) { return false; }, [] { return &groupParams<G>(); }};
  return k;
}

template <class T>
struct GroupListOf : std::false_type {};
template <class G>
  requires ParamGroup<G>
struct GroupListOf<std::vector<G>> : std::true_type {
  using group = G;
};

}  // namespace detail

template <class M>
const ParamKind& paramKind() {
  if constexpr (detail::PlainField<M>) {
    static const ParamKind k{
        [](const ParamDesc&) { return detail::plainKind(engine::Reflect<M>::kind()); },
        [](void* m, const nlohmann::json& j, LoadScope& s, const ParamDesc& d) {
          detail::refuseVariable(j, s, d);
          engine::Reflect<M>::load(*static_cast<M*>(m), j, s.ctx);
        },
        [](const void* m, const ParamDesc&, nlohmann::json& out) {
          detail::valueToJson(engine::Reflect<M>::get(*static_cast<const M*>(m)), out);
        },
        [](const void*) { return false; }, nullptr};
    return k;
  } else {
    // The compiler's note under this names the declaration (p.param("name", &Action::member))
    // of the member whose type is refused.
    static_assert(detail::kUnsupportedParam<M>,
                  "this member's type cannot be an action parameter: use an Fsm* parameter type, an "
                  "enumeration, a parameter group, or a type a component field takes (engine::Reflect<T>)");
    return paramKind<FsmVar>();
  }
}

namespace detail {
template <class M>
const ParamKind& kindOf() {
  using B = typename ParamBaseOf<M>::type;
  if constexpr (std::is_enum_v<B>) return plainEnumKind<B>();
  else if constexpr (ParamGroup<B>) return groupKind<B>();
  else if constexpr (GroupListOf<B>::value) return groupListKind<typename GroupListOf<B>::group>();
  else return paramKind<B>();
}
}  // namespace detail

// ---- the builder ----

// One declaration, chained: `p.in("keys", &Self::keys).required().tooltip("...")`.
class ParamRef {
 public:
  ParamRef(ParamList& list, std::size_t index) : list_(list), index_(index) {}
  ParamRef& required() {
    d().required = true;
    return *this;
  }
  ParamRef& variableOnly() {
    d().variableOnly = true;
    return *this;
  }
  ParamRef& tooltip(std::string_view t);

 private:
  ParamDesc& d() { return list_[index_]; }
  ParamList& list_;
  std::size_t index_;
};

// A parameter that several actions share, its name and tooltip written once:
//   inline constexpr ParamText kTitleId{"titleID", "The back-end title identifier"};
//   p.in(kTitleId, &Self::titleID).required();
struct ParamText {
  std::string_view name;
  std::string_view tooltip;
};

namespace detail {
// Appends one descriptor. Out of line: a declaration is a call with plain arguments, so the
// code of an action's parameter list does not grow with what a descriptor holds. A holder
// parameter (`holder`) declares its class and takes variables only.
ParamRef addParam(ParamList& list, std::string_view name, Section section, std::ptrdiff_t offset, const ParamKind& ops,
                  bool holder, std::string_view holderClass, const engine::EnumInfo* enumInfo,
                  std::string_view tooltip);
}  // namespace detail

// Offsets are measured on a prototype: the owner the list describes (the action as the loader
// sees it, an Action*, or a group).
template <class Owner>
class ParamBuilder {
 public:
  ParamBuilder(ParamList& list, const Owner& prototype, const void* base) : list_(list), proto_(prototype), base_(base) {}

  template <class M, class B>
    requires std::is_base_of_v<B, Owner>
  ParamRef in(std::string_view name, M B::*m) { return add(name, m, Section::Request); }
  template <class M, class B>
    requires std::is_base_of_v<B, Owner>
  ParamRef out(std::string_view name, M B::*m) { return add(name, m, Section::Response); }
  template <class M, class B>
    requires std::is_base_of_v<B, Owner>
  ParamRef misc(std::string_view name, M B::*m) { return add(name, m, Section::Misc); }
  template <class M, class B>
    requires std::is_base_of_v<B, Owner>
  ParamRef param(std::string_view name, M B::*m) { return add(name, m, Section::None); }

  template <class M, class B>
    requires std::is_base_of_v<B, Owner>
  ParamRef in(const ParamText& t, M B::*m) { return add(t.name, m, Section::Request, t.tooltip); }
  template <class M, class B>
    requires std::is_base_of_v<B, Owner>
  ParamRef out(const ParamText& t, M B::*m) { return add(t.name, m, Section::Response, t.tooltip); }
  template <class M, class B>
    requires std::is_base_of_v<B, Owner>
  ParamRef misc(const ParamText& t, M B::*m) { return add(t.name, m, Section::Misc, t.tooltip); }
  template <class M, class B>
    requires std::is_base_of_v<B, Owner>
  ParamRef param(const ParamText& t, M B::*m) { return add(t.name, m, Section::None, t.tooltip); }

 private:
  template <class M, class B>
  ParamRef add(std::string_view name, M B::*m, Section section, std::string_view tooltip = {}) {
    const B& base = proto_;
    const std::ptrdiff_t offset = reinterpret_cast<const char*>(&(base.*m)) - static_cast<const char*>(base_);
    std::string_view holderClass;
    bool holder = false;
    if constexpr (requires { M::holderClass(); }) {
      holderClass = M::holderClass();
      holder = true;
    }
    const engine::EnumInfo* enumInfo = nullptr;
    if constexpr (requires { M::enumInfo(); }) enumInfo = &M::enumInfo();
    return detail::addParam(list_, name, section, offset, detail::kindOf<M>(), holder, holderClass, enumInfo, tooltip);
  }
  ParamList& list_;
  const Owner& proto_;
  const void* base_;
};

// The parameter list of a group or any owner described from its own address.
template <class G>
ParamList describeParams() {
  ParamList l;
  const G prototype{};
  ParamBuilder<G> b(l, prototype, &prototype);
  G::parameters(b);
  return l;
}

namespace detail {
template <class G>
const ParamList& groupParams() {
  // Immutable once built: the description of a group type, the same for every run.
  static const ParamList list = describeParams<G>();
  return list;
}
}  // namespace detail

}  // namespace korvel::fsm

namespace korvel::engine {

// An event target as a component field: read-only, in its document form's words ("self",
// "broadcastAll", or the target object's path).
template <>
struct Reflect<fsm::FsmEventTarget> {
  static std::string kind() { return "eventTarget"; }
  static Value get(const fsm::FsmEventTarget& t);
};

}  // namespace korvel::engine
