/*
 * Implements what a Value can do whatever it holds: name its kind, start from a default, convert,
 * compare, and turn into text or JSON. The kind comes from the variant's index, and conversion
 * picks its rule by source and target kind. Equality, including the == operator, rests on compare,
 * which comes back to it for the items of arrays. Conversion and comparison report a pair they
 * cannot handle with an empty optional, while the two output forms show a missing or dead object
 * as null.
 */
#include "korvel/engine/value.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <ostream>

#include <nlohmann/json.hpp>

#include "korvel/engine/enums.hpp"
#include "korvel/engine/game_object.hpp"

namespace korvel::engine {

namespace {
// Indexed by the numeric value of VarType, so the order here must follow that enumeration.
// Material and texture have places here but no variant alternative of their own, which is why
// these positions differ from the indices in Value::kind().
constexpr std::array<std::string_view, 16> kTypeNames = {
    "none", "string", "int", "float", "bool", "color", "vector2", "vector3", "quaternion", "rect",
    "gameObject", "object", "material", "texture", "enum", "array"};
}

std::string_view varTypeName(VarType t) { return kTypeNames[static_cast<std::size_t>(t)]; }

std::optional<VarType> varTypeFromName(std::string_view n) {
  // Starts at 1, so "none" is not accepted as a type name and gives an empty result like an
  // unknown word.
  for (std::size_t i = 1; i < kTypeNames.size(); ++i)
    if (kTypeNames[i] == n) return static_cast<VarType>(i);
  return std::nullopt;
}

// Maps the position of the held alternative to a VarType, so reordering the variant means changing
// these cases too. Material and Texture are never returned: such values are held as an ObjectRef
// and report Object. An alternative added at the end would be reported as Array until it gets a
// case.
VarType Value::kind() const {
  switch (index()) {
    case 0: return VarType::None;
    case 1: return VarType::String;
    case 2: return VarType::Int;
    case 3: return VarType::Float;
    case 4: return VarType::Bool;
    case 5: return VarType::Color;
    case 6: return VarType::Vector2;
    case 7: return VarType::Vector3;
    case 8: return VarType::Quaternion;
    case 9: return VarType::Rect;
    case 10: return VarType::GameObject;
    case 11: return VarType::Object;
    case 12: return VarType::Enum;
    default: return VarType::Array;
  }
}

// The element type matters only for Array, which starts empty but remembers what it is meant to
// hold. The three object kinds share one null ObjectRef.
Value defaultValue(VarType type, VarType elementType) {
  switch (type) {
    case VarType::None: return {};
    case VarType::String: return std::string();
    case VarType::Int: return 0;
    case VarType::Float: return 0.0f;
    case VarType::Bool: return false;
    case VarType::Color: return Color{};
    case VarType::Vector2: return Vector2{};
    case VarType::Vector3: return Vector3{};
    case VarType::Quaternion: return Quaternion{};
    case VarType::Rect: return Rect{};
    case VarType::GameObject: return GameObjectRef{};
    case VarType::Object:
    case VarType::Material:
    case VarType::Texture: return ObjectRef{};
    case VarType::Enum: return EnumValue{};
    case VarType::Array: return ArrayValue{elementType, {}};
  }
  return {};
}

namespace {
bool isObjectKind(VarType t) { return t == VarType::Object || t == VarType::Material || t == VarType::Texture; }

// Towards zero, like a cast, but defined for every float: NaN is 0 and what lies beyond an
// int's range takes the nearest end (values arrive from documents and other devices).
int floatToInt(float f) {
  if (std::isnan(f)) return 0;
  // The bound is 2^31 because a float cannot hold 2147483647 exactly. Both ends must be handled
  // before the cast, which is undefined for values outside int; -2.7 passes both tests and becomes
  // -2.
  if (f >= 2147483648.0f) return std::numeric_limits<int>::max();
  if (f <= -2147483648.0f) return std::numeric_limits<int>::min();
  return static_cast<int>(f);
}
}  // namespace

// A value already of the target kind comes back unchanged, and an Object also passes for Material
// or Texture without a look at what it refers to. The other rules are single steps: a float
// becomes an int and an int an enum, but a float does not become an enum. Targets without a case,
// such as String or Bool, accept only their own kind.
std::optional<Value> convert(const Value& v, VarType target) {
  const VarType k = v.kind();
  if (k == target || (isObjectKind(target) && k == VarType::Object)) return v;
  switch (target) {
    case VarType::Int:
      if (auto* f = v.as<float>()) return floatToInt(*f);
      if (auto* e = v.as<EnumValue>()) return e->value;
      break;
    case VarType::Float:
      if (auto* i = v.as<int>()) return static_cast<float>(*i);
      break;
    case VarType::Enum:
      // The number is not checked against any enumeration, as none is known here; Reflect<E>::set
      // makes that check for typed fields.
      if (auto* i = v.as<int>()) return EnumValue{*i};
      break;
    case VarType::Object:
    case VarType::Material:
    case VarType::Texture:
      if (auto* g = v.as<GameObjectRef>()) return ObjectRef(g->lock());
      if (k == VarType::None) return ObjectRef{};
      break;
    case VarType::GameObject:
      // A null reference stays null, a game object is taken directly, and a component stands for
      // the game object it sits on. Another sort of object leaves the switch and fails the
      // conversion.
      if (auto* o = v.as<ObjectRef>()) {
        if (!*o) return GameObjectRef{};
        if (auto go = std::dynamic_pointer_cast<GameObject>(*o)) return GameObjectRef(go);
        if (auto c = std::dynamic_pointer_cast<Component>(*o)) return GameObjectRef(c->gameObject().sharedFromThis());
      }
      if (k == VarType::None) return GameObjectRef{};
      break;
    case VarType::Vector3:
      if (auto* v2 = v.as<Vector2>()) return Vector3{v2->x, v2->y, 0};
      break;
    case VarType::Vector2:
      if (auto* v3 = v.as<Vector3>()) return Vector2{v3->x, v3->y};
      break;
    default: break;
  }
  return std::nullopt;
}

namespace {
// Reduces both reference kinds to one base pointer, so an ObjectRef and a GameObjectRef to the
// same object match. Dead objects become null and therefore equal none. The pointer is for
// comparing only, since the lock taken here ends on return.
const Object* identity(const Value& v) {
  if (auto* o = v.as<ObjectRef>()) return (*o && (*o)->alive()) ? o->get() : nullptr;
  if (auto* g = v.as<GameObjectRef>()) {
    auto p = g->lock();
    return (p && p->alive()) ? p.get() : nullptr;
  }
  return nullptr;
}
bool isNumber(const Value& v) { return v.as<int>() || v.as<float>(); }
double number(const Value& v) { return v.as<int>() ? *v.as<int>() : *v.as<float>(); }
}  // namespace

// Gives -1, 0 or 1 for numbers, strings and enums, which have an order. For the other kinds 1 only
// means different, so swapping the arguments gives 1 again; do not sort by it. An empty result
// means the kinds cannot be compared, such as a string with an int.
std::optional<int> compare(const Value& a, const Value& b) {
  if (isNumber(a) && isNumber(b)) {
    if (a.as<int>() && b.as<int>()) return *a.as<int>() < *b.as<int>() ? -1 : *a.as<int>() > *b.as<int>() ? 1 : 0;
    // A double holds every int and float exactly, so int 16777217 compares greater than float
    // 16777216, which it would not after rounding to float.
    const double x = number(a), y = number(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (a.as<std::string>() && b.as<std::string>()) {
    const int c = a.as<std::string>()->compare(*b.as<std::string>());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  const auto objLike = [](const Value& v) { return v.as<ObjectRef>() || v.as<GameObjectRef>() || v.isNone(); };
  // Comes before the index check because none, ObjectRef and GameObjectRef may be mixed here.
  if (objLike(a) && objLike(b)) return identity(a) == identity(b) ? 0 : 1;
  // The branches below dereference b as the kind found in a, which relies on this check.
  if (a.index() != b.index()) return std::nullopt;
  if (auto* x = a.as<bool>()) return *x == *b.as<bool>() ? 0 : 1;
  if (auto* x = a.as<EnumValue>()) return x->value < b.as<EnumValue>()->value ? -1 : x->value > b.as<EnumValue>()->value ? 1 : 0;
  if (auto* x = a.as<Color>()) return *x == *b.as<Color>() ? 0 : 1;
  if (auto* x = a.as<Vector2>()) return *x == *b.as<Vector2>() ? 0 : 1;
  if (auto* x = a.as<Vector3>()) return *x == *b.as<Vector3>() ? 0 : 1;
  if (auto* x = a.as<Quaternion>()) return *x == *b.as<Quaternion>() ? 0 : 1;
  if (auto* x = a.as<Rect>()) return *x == *b.as<Rect>() ? 0 : 1;
  // Element types are not compared, only length and items. Items follow the same rules as single
  // values, so an int 1 matches a float 1.0.
  if (auto* x = a.as<ArrayValue>()) {
    auto& y = *b.as<ArrayValue>();
    if (x->items.size() != y.items.size()) return 1;
    for (std::size_t i = 0; i < x->items.size(); ++i)
      if (!equal(x->items[i], y.items[i])) return 1;
    return 0;
  }
  return std::nullopt;
}

bool equal(const Value& a, const Value& b) {
  // Kinds that cannot be compared count as unequal rather than as an error.
  auto c = compare(a, b);
  return c && *c == 0;
}

bool operator==(const Value& a, const Value& b) { return equal(a, b); }

std::ostream& operator<<(std::ostream& out, const Value& v) {
  return out << varTypeName(v.kind()) << ' ' << toJson(v).dump();
}

namespace {
// Borrows the JSON number format, which does not depend on the locale and keeps a decimal point on
// whole numbers: 1.0f gives "1.0". Infinity and NaN come out as "null".
std::string num(float f) {
  nlohmann::json j = f;
  return j.dump();
}
}  // namespace

std::string toText(const Value& v) {
  struct Visitor {
    std::string operator()(std::monostate) const { return ""; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(int i) const { return std::to_string(i); }
    std::string operator()(float f) const { return num(f); }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(const Color& c) const {
      return "RGBA(" + num(c.r) + ", " + num(c.g) + ", " + num(c.b) + ", " + num(c.a) + ")";
    }
    std::string operator()(const Vector2& p) const { return "(" + num(p.x) + ", " + num(p.y) + ")"; }
    std::string operator()(const Vector3& p) const { return "(" + num(p.x) + ", " + num(p.y) + ", " + num(p.z) + ")"; }
    std::string operator()(const Quaternion& q) const {
      return "(" + num(q.x) + ", " + num(q.y) + ", " + num(q.z) + ", " + num(q.w) + ")";
    }
    std::string operator()(const Rect& r) const {
      return "(x:" + num(r.x) + ", y:" + num(r.y) + ", width:" + num(r.width) + ", height:" + num(r.height) + ")";
    }
    std::string operator()(const GameObjectRef& g) const {
      auto p = g.lock();
      return p && p->alive() ? p->name : "null";
    }
    std::string operator()(const ObjectRef& o) const { return o && o->alive() ? o->objectName() : "null"; }
    std::string operator()(const EnumValue& e) const { return std::to_string(e.value); }
    std::string operator()(const ArrayValue& a) const {
      std::string out = "[";
      // Strings inside an array get no quotes, so the items "a" and 1 give [a, 1]. This form is
      // for display and cannot be split back reliably.
      for (std::size_t i = 0; i < a.items.size(); ++i) out += (i ? ", " : "") + toText(a.items[i]);
      return out + "]";
    }
  };
  return std::visit(Visitor{}, static_cast<const ValueStorage&>(v));
}

// References are written one way: a game object as its path, another object as only its class
// name, which does not tell two of a class apart.
nlohmann::json toJson(const Value& v, const EnumInfo* enumInfo) {
  using nlohmann::json;
  struct Visitor {
    const EnumInfo* enumInfo;
    json operator()(std::monostate) const { return nullptr; }
    json operator()(const std::string& s) const { return s; }
    json operator()(int i) const { return i; }
    json operator()(float f) const { return f; }
    json operator()(bool b) const { return b; }
    json operator()(const Color& c) const { return json::array({c.r, c.g, c.b, c.a}); }
    json operator()(const Vector2& p) const { return json::array({p.x, p.y}); }
    json operator()(const Vector3& p) const { return json::array({p.x, p.y, p.z}); }
    json operator()(const Quaternion& q) const { return json::array({q.x, q.y, q.z, q.w}); }
    json operator()(const Rect& r) const { return json::array({r.x, r.y, r.width, r.height}); }
    json operator()(const GameObjectRef& g) const {
      auto p = g.lock();
      return p && p->alive() ? json(p->path()) : json(nullptr);
    }
    json operator()(const ObjectRef& o) const { return o && o->alive() ? json(o->className()) : json(nullptr); }
    json operator()(const EnumValue& e) const {
      // The name is used only when the enumeration is given and knows the value; otherwise the
      // plain number is written, so no value is lost.
      if (enumInfo)
        if (auto n = enumInfo->nameOf(e.value); !n.empty()) return std::string(n);
      return e.value;
    }
    json operator()(const ArrayValue& a) const {
      json out = json::array();
      // The same enumeration is handed down to each item, so an array of enums is written by name
      // too.
      for (auto& item : a.items) out.push_back(toJson(item, enumInfo));
      return out;
    }
  };
  return std::visit(Visitor{enumInfo}, static_cast<const ValueStorage&>(v));
}

}  // namespace korvel::engine
