#pragma once
// Values of state-machine variables and of component fields. A variable holds exactly one kind; any-kind parameters
// and comparisons go through Value, which converts by the usual rules.

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "korvel/engine/math.hpp"
#include "korvel/engine/object.hpp"

namespace korvel::engine {

class GameObject;
using GameObjectRef = std::weak_ptr<GameObject>;

enum class VarType : std::uint8_t {
  None, String, Int, Float, Bool, Color, Vector2, Vector3, Quaternion, Rect,
  GameObject, Object, Material, Texture, Enum, Array,
};

std::string_view varTypeName(VarType);  // as documents write it: "string", "gameObject", ...
std::optional<VarType> varTypeFromName(std::string_view);

struct EnumValue {
  int value = 0;
  friend bool operator==(const EnumValue&, const EnumValue&) = default;
};

struct Value;

struct ArrayValue {
  VarType elementType = VarType::None;
  std::vector<Value> items;
};

using ValueStorage = std::variant<std::monostate, std::string, int, float, bool, Color, Vector2, Vector3,
                                  Quaternion, Rect, GameObjectRef, ObjectRef, EnumValue, ArrayValue>;

struct Value : ValueStorage {
  using ValueStorage::ValueStorage;
  Value() = default;
  Value(const char* s) : ValueStorage(std::string(s)) {}

  // The kind the value holds (Object for any object reference; None when empty).
  VarType kind() const;
  bool isNone() const { return index() == 0; }
  template <class T> const T* as() const { return std::get_if<T>(this); }
  template <class T> T* as() { return std::get_if<T>(this); }

  // Equality by the comparison rules below (numbers across kinds, objects by identity).
  friend bool operator==(const Value& a, const Value& b);
};
std::ostream& operator<<(std::ostream& out, const Value& v);

// The default value of a kind: empty text, 0, false, no object, an empty array.
Value defaultValue(VarType type, VarType elementType = VarType::None);

// Converts by the usual rules: numbers across int and float, text with text, bool with bool,
// objects by identity (Object, Material and Texture are interchangeable), game objects with
// game objects. Returns nothing when the kinds cannot convert.
std::optional<Value> convert(const Value& v, VarType target);

// -1, 0 or 1; nothing when the kinds cannot be compared. Numbers compare as numbers, text as
// text, everything else only for equality (0 or 1 meaning "different").
std::optional<int> compare(const Value& a, const Value& b);
bool equal(const Value& a, const Value& b);

// Text form of a value for formatting and logs.
std::string toText(const Value& v);

// Document form: string, number, bool, [x,y,...] for vectors, colours and rects, enum by name,
// (when the enumeration is given, else by number), arrays as JSON arrays, game objects by path. Objects are written by class name.
struct EnumInfo;
nlohmann::json toJson(const Value& v, const EnumInfo* enumInfo = nullptr);

}  // namespace korvel::engine
