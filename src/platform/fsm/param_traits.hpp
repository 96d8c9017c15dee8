/*
 * Ties the C++ type of a parameter to its JSON form. ParamTraits is picked at compile time by
 * member type and supplies the kind name, loading, saving and the unset test. ParamBuilder wraps a
 * pointer to member in a MemberParam, whose virtual functions hide the type, so a ParamList can
 * mix kinds and work on a void pointer. A struct with its own parameters function nests: its trait
 * builds a list for it and goes through loadParams again.
 */
#pragma once
// How each parameter kind is read from a document, listed, and checked for being set. One
// table for every action; actions only name their parameters (ParamBuilder).

#include <type_traits>

#include "platform/fsm/params.hpp"

namespace korvel::fsm {

// Implemented by the state machine: variables by name, for binding.
Variable* lookupVariable(LoadScope& s, std::string_view name);

namespace detail {
// Loads `{"var": name}`, null, or a constant into a typed parameter.
void loadTypedValue(const nlohmann::json& j, LoadScope& s, const ParamDesc& d, VarType kind, VarType elementType,
                    const std::string& enumType, const std::string& objectType, Variable*& bound, bool& none,
                    Value& constant);
nlohmann::json typedToJson(const Variable* bound, bool none, const Value& constant, const std::string& enumType);
}  // namespace detail

// Matches FsmTyped and the classes derived from it. Both names are needed: std::string and vectors
// have a value_type but no kind, and FsmVar has neither.
template <class P>
  requires requires { typename P::value_type; P::kind; }
struct ParamTraits<P> {
  static std::string kind() {
    return std::string(engine::varTypeName(P::kind));
  }
  // Results are gathered in locals first, so input refused by loadTypedValue leaves the parameter
  // as it was.
  static void load(P& p, const nlohmann::json& j, LoadScope& s, const ParamDesc& d) {
    VarType elementType = VarType::None;
    std::string enumType, objectType = d.objectType;
    if constexpr (std::is_same_v<P, FsmArray>) {
      elementType = p.elementType;
      // The class declared on the descriptor wins; the array's own class is only a fallback.
      if (objectType.empty()) objectType = p.objectType;
    }
    if constexpr (std::is_same_v<P, FsmEnum>) enumType = p.enumType;
    Variable* bound = nullptr;
    bool none = false;
    Value constant;
    if constexpr (std::is_same_v<P, FsmGameObject>) {
      // Constants are object paths, resolved once the scene exists.
      if (j.is_string() || (j.is_object() && j.contains("object"))) {
        // Repeated here because this branch returns before loadTypedValue can make the same check.
        if (d.variableOnly) s.ctx.fail("'" + d.name + "' accepts only a variable");
        auto path = j.is_string() ? j.get<std::string>() : j["object"].get<std::string>();
        auto& ctx = s.ctx;
        // The lambda holds the parameter and the context by reference, so neither may move or be
        // destroyed before the deferred call runs. The path is copied because it is a local. Until
        // then the parameter keeps its earlier value.
        ctx.later([&p, path, &ctx] { p.set(&engine::resolveObjectPath(path, ctx)); });
        return;
      }
    }
    detail::loadTypedValue(j, s, d, P::kind, elementType, enumType, objectType, bound, none, constant);
    // Exactly one outcome applies. The constant is dereferenced without a test, which relies on
    // loadValue having stored a value of the requested kind.
    if (bound) p.bind(bound);
    else if (none) p.setNone();
    else p.setConstant(std::move(*constant.template as<typename P::value_type>()));
  }
  static nlohmann::json toJson(const P& p) {
    std::string enumType;
    if constexpr (std::is_same_v<P, FsmEnum>) enumType = p.enumType;
    // The current value is always passed, but it is written only when the parameter is neither
    // bound nor None.
    return detail::typedToJson(p.variable(), p.isNone(), Value(p.value()), enumType);
  }
  // A bound parameter counts as set whatever its variable holds. Among constants only empty text,
  // an empty object reference and an expired game object count as unset, so 0 and false are set.
  static bool isUnset(const P& p) {
    if (p.isNone()) return true;
    if (p.isBound()) return false;
    if constexpr (std::is_same_v<typename P::value_type, std::string>) return p.value().empty();
    if constexpr (std::is_same_v<typename P::value_type, ObjectRef>) return !p.value();
    if constexpr (std::is_same_v<typename P::value_type, GameObjectRef>) return p.value().expired();
    return false;
  }
};

template <>
struct ParamTraits<FsmVar> {
  static std::string kind() { return "var"; }
  static void load(FsmVar& p, const nlohmann::json& j, LoadScope& s, const ParamDesc& d);
  static nlohmann::json toJson(const FsmVar& p);
  // A default FsmVar starts as None, so one the document never mentions reports as unset.
  static bool isUnset(const FsmVar& p) { return p.isNone(); }
};

template <>
struct ParamTraits<FsmVarList> {
  static std::string kind() { return "var list"; }
  static void load(FsmVarList& p, const nlohmann::json& j, LoadScope& s, const ParamDesc& d);
  static nlohmann::json toJson(const FsmVarList& p);
  // An empty list is a valid setting.
  static bool isUnset(const FsmVarList&) { return false; }
};

template <>
struct ParamTraits<FsmEvent> {
  static std::string kind() { return "event"; }
  static void load(FsmEvent& p, const nlohmann::json& j, LoadScope& s, const ParamDesc& d);
  // Both branches are spelled as json because a conditional needs one common type. The null
  // written for an empty event loads back as an empty event.
  static nlohmann::json toJson(const FsmEvent& p) { return p.empty() ? nlohmann::json(nullptr) : nlohmann::json(p.name()); }
  static bool isUnset(const FsmEvent& p) { return p.empty(); }
};

template <>
struct ParamTraits<FsmOwner> {
  static std::string kind() { return "owner"; }
  static void load(FsmOwner& p, const nlohmann::json& j, LoadScope& s, const ParamDesc& d);
  static nlohmann::json toJson(const FsmOwner& p);
  // Without any input it still means the state machine's owner.
  static bool isUnset(const FsmOwner&) { return false; }
};

template <>
struct ParamTraits<FsmEventTarget> {
  static std::string kind() { return "eventTarget"; }
  static void load(FsmEventTarget& p, const nlohmann::json& j, LoadScope& s, const ParamDesc& d);
  static nlohmann::json toJson(const FsmEventTarget& p);
  static bool isUnset(const FsmEventTarget&) { return false; }
};

// Plain fields: set in the editor only, never bound.
#define KORVEL_PLAIN_TRAIT(T, KIND)                                                         \
  template <>                                                                               \
  struct ParamTraits<T> {                                                                   \
    static std::string kind() { return KIND; }                                              \
    static void load(T& p, const nlohmann::json& j, LoadScope& s, const ParamDesc& d);      \
    static nlohmann::json toJson(const T& p) { return p; }                                  \
    static bool isUnset(const T&) { return false; }                                         \
  };
// The macro only declares load. The definitions are in param_traits.cpp, so a type added here
// needs one there as well.
KORVEL_PLAIN_TRAIT(bool, "plain bool")
KORVEL_PLAIN_TRAIT(int, "plain int")
KORVEL_PLAIN_TRAIT(float, "plain float")
KORVEL_PLAIN_TRAIT(std::string, "plain string")
KORVEL_PLAIN_TRAIT(std::vector<std::string>, "plain string array")
#undef KORVEL_PLAIN_TRAIT

template <class E>
  requires std::is_enum_v<E>
struct ParamTraits<E> {
  static std::string kind() { return "plain enum " + engine::enumInfo<E>().name; }
  // Accepts value names only; a number is refused even if it matches a value.
  static void load(E& p, const nlohmann::json& j, LoadScope& s, const ParamDesc& d) {
    if (!j.is_string()) s.ctx.fail("'" + d.name + "' expects a " + engine::enumInfo<E>().name + " value name");
    auto v = engine::enumInfo<E>().find(j.get<std::string>());
    if (!v) s.ctx.fail("unknown " + engine::enumInfo<E>().name + " value '" + j.get<std::string>() + "'");
    p = static_cast<E>(*v);
  }
  static nlohmann::json toJson(const E& p) { return std::string(engine::enumInfo<E>().nameOf(static_cast<int>(p))); }
  static bool isUnset(const E&) { return false; }
};

// ---- the builder ----

template <class Owner, class Base, class M>
struct MemberParam final : ParamDesc {
  // Base is the class that declares the member, which may be a base of Owner: for an inherited
  // field, &Owner::field has the type M Base::*.
  M Base::*member;
  std::string kind() const override { return ParamTraits<M>::kind(); }
  void load(void* o, const nlohmann::json& j, LoadScope& s) const override {
    // The void pointer is cast to Owner, the type it came from, and the member access then
    // converts to Base. Casting straight to Base would break where the base does not sit at offset
    // 0.
    ParamTraits<M>::load(static_cast<Owner*>(o)->*member, j, s, *this);
  }
  nlohmann::json toJson(const void* o) const override { return ParamTraits<M>::toJson(static_cast<const Owner*>(o)->*member); }
  bool isUnset(const void* o) const override { return ParamTraits<M>::isUnset(static_cast<const Owner*>(o)->*member); }
};

// A nested group of parameters: a struct with its own `static void parameters(ParamBuilder<G>&)`.
template <class G>
concept ParamGroup = requires(ParamBuilder<G>& b) { G::parameters(b); };

// Collects descriptors into a list owned by the caller, which must outlive the builder. The public
// functions differ only in the section they record, and their constraint admits members of Owner
// and of its bases.
template <class Owner>
class ParamBuilder {
 public:
  explicit ParamBuilder(ParamList& list) : list_(list) {}

  template <class M, class B>
    requires std::is_base_of_v<B, Owner>
  ParamRef in(std::string name, M B::*m) { return add(std::move(name), m, Section::Request); }
  template <class M, class B>
    requires std::is_base_of_v<B, Owner>
  ParamRef out(std::string name, M B::*m) { return add(std::move(name), m, Section::Response); }
  template <class M, class B>
    requires std::is_base_of_v<B, Owner>
  ParamRef misc(std::string name, M B::*m) { return add(std::move(name), m, Section::Misc); }
  template <class M, class B>
    requires std::is_base_of_v<B, Owner>
  ParamRef param(std::string name, M B::*m) { return add(std::move(name), m, Section::None); }

 private:
  template <class M, class B>
  ParamRef add(std::string name, M B::*m, Section section);
  ParamList& list_;
};

template <class G>
  requires ParamGroup<G>
struct ParamTraits<G> {
  // Built once on first use and shared by every G. This works because descriptors hold pointers to
  // members, not to any instance.
  static const ParamList& params() {
    static const ParamList list = [] {
      ParamList l;
      ParamBuilder<G> b(l);
      G::parameters(b);
      return l;
    }();
    return list;
  }
  static std::string kind() { return "group"; }
  static void load(G& g, const nlohmann::json& j, LoadScope& s, const ParamDesc& d);
  static nlohmann::json toJson(const G& g) {
    auto out = nlohmann::json::object();
    // Writes every parameter, including unset ones.
    for (auto& p : params()) out[p->name] = p->toJson(&g);
    return out;
  }
  // Unset parameters inside the group do not show through here.
  static bool isUnset(const G&) { return false; }
};

template <class G>
  requires ParamGroup<G>
struct ParamTraits<std::vector<G>> {
  static std::string kind() { return "group list"; }
  static void load(std::vector<G>& v, const nlohmann::json& j, LoadScope& s, const ParamDesc& d) {
    if (!j.is_array()) s.ctx.fail("'" + d.name + "' expects a list");
    // Sized in full before loading, because a game object parameter inside an element may leave a
    // deferred call holding its address. Growing the vector during or after the loop would leave
    // that address dangling.
    v.assign(j.size(), G{});
    for (std::size_t i = 0; i < j.size(); ++i) {
      auto _ = s.ctx.at(i);
      ParamTraits<G>::load(v[i], j[i], s, d);
    }
  }
  static nlohmann::json toJson(const std::vector<G>& v) {
    auto out = nlohmann::json::array();
    for (auto& g : v) out.push_back(ParamTraits<G>::toJson(g));
    return out;
  }
  static bool isUnset(const std::vector<G>&) { return false; }
};

// Loads every parameter of `list` that the JSON object names into `owner`; unknown keys fail.
void loadParams(const ParamList& list, void* owner, const nlohmann::json& j, LoadScope& s,
                std::initializer_list<std::string_view> ignoredKeys = {});

template <class G>
  requires ParamGroup<G>
void ParamTraits<G>::load(G& g, const nlohmann::json& j, LoadScope& s, const ParamDesc& d) {
  // Null is refused too; a group that keeps all its defaults is written as {}.
  if (!j.is_object()) s.ctx.fail("'" + d.name + "' expects an object");
  loadParams(params(), &g, j, s);
}

// The returned ParamRef lets the caller chain settings such as required() onto a descriptor that
// is already in the list.
template <class Owner>
template <class M, class B>
ParamRef ParamBuilder<Owner>::add(std::string name, M B::*m, Section section) {
  auto d = std::make_unique<MemberParam<Owner, B, M>>();
  d->member = m;
  d->name = std::move(name);
  d->section = section;
  // Taken before the move empties d. The descriptor lives on the heap, so the reference stays
  // valid while the list grows.
  auto& ref = *d;
  list_.push_back(std::move(d));
  return ParamRef(ref);
}

}  // namespace korvel::fsm
