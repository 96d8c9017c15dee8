#pragma once
// Variables of a state machine and the typed parameters of actions. A variable-kind parameter
// is a constant, bound to a named variable, or None; binding is resolved once, when the
// document loads, to a direct reference.
//
// A parameter's default is its member's initialiser (`FsmInt count{3};`, `FsmString name{none};`
// for None); its name, direction, tooltip and required flag are its one declaration in the
// action's parameter list (param_traits.hpp). The holder class of an object parameter, the
// element type of an array and the enumeration of an enum come from the member's type.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "korvel/engine/document.hpp"
#include "korvel/engine/enums.hpp"
#include "korvel/engine/value.hpp"
#include "korvel/fsm/event.hpp"

namespace korvel::engine {
class GameObject;
}

namespace korvel::fsm {

using engine::ArrayValue;
using engine::Color;
using engine::EnumValue;
using engine::GameObjectRef;
using engine::ObjectRef;
using engine::Quaternion;
using engine::Rect;
using engine::Value;
using engine::VarType;
using engine::Vector2;
using engine::Vector3;

class Fsm;
class Action;
template <class T, VarType K>
class FsmTyped;
class FsmVar;

// A variable of a state machine. Its kind is fixed when it is made; its value changes only
// through `set`, which converts to that kind or refuses.
class Variable {
 public:
  Variable(std::string name, VarType type, Value initial = {}, VarType elementType = VarType::None,
           const engine::EnumInfo* enumInfo = nullptr);
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

  const std::string name;
  const VarType type;
  const VarType elementType;            // arrays
  const engine::EnumInfo* const enumInfo;  // enums: the declared enumeration, when known
  std::string objectType;               // objects and object arrays: the class, when declared
  bool networkSync = false;

  const Value& value() const { return value_; }
  // Sets from any value that converts to the variable's kind; false (and unchanged) otherwise.
  bool set(const Value& v);
  // A value already of the variable's own kind needs no conversion (the network's tables hold
  // only such values); any other still converts as `set` does.
  template <class T>
  bool setExact(T v) {
    static_assert(!std::is_same_v<T, ArrayValue>, "arrays convert element by element: use set");
    if (auto* held = std::get_if<T>(&value_)) {
      *held = std::move(v);
      return true;
    }
    return set(Value(std::move(v)));
  }
  template <class T>
  const T* valueIf() const {
    return std::get_if<T>(&value_);
  }
  std::string_view enumType() const { return enumInfo ? std::string_view(enumInfo->name) : std::string_view(); }

 private:
  template <class T, VarType K>
  friend class FsmTyped;
  Value value_;
};

// The default of a parameter left unbound: `FsmString storeResult{none};`.
struct NoneTag {
  explicit constexpr NoneTag() = default;
};
inline constexpr NoneTag none{};

// ---- typed parameters ----

template <class T, VarType K>
class FsmTyped {
 public:
  using value_type = T;
  static constexpr VarType kind = K;

  FsmTyped() = default;
  FsmTyped(T v) : local_(std::move(v)) {}  // NOLINT: constants read naturally as defaults
  explicit FsmTyped(NoneTag) : none_(true) {}

  const T& value() const { return var_ ? *std::get_if<T>(&var_->value_) : local_; }
  void setValue(T v) {
    if (var_) var_->value_ = std::move(v);
    else local_ = std::move(v);
  }
  FsmTyped& operator=(T v) {
    setValue(std::move(v));
    return *this;
  }

  // None: bound to no variable. Such an input reads the value stored in the parameter itself.
  bool isNone() const { return none_; }
  bool isBound() const { return var_ != nullptr; }
  Variable* variable() const { return var_; }
  void setNone() {
    none_ = true;
    var_ = nullptr;
  }
  // Binds to a variable whose value is of this parameter's C++ type (the loader has checked the
  // kind); anything else is a programming error, refused before it can corrupt the variable.
  void bind(Variable* v) {
    if (v && !std::holds_alternative<T>(v->value_))
      throw std::logic_error("variable '" + v->name + "' cannot bind a parameter of kind " +
                             std::string(engine::varTypeName(K)));
    var_ = v;
    none_ = v == nullptr;
  }
  void setConstant(T v) {
    var_ = nullptr;
    none_ = false;
    local_ = std::move(v);
  }

 private:
  Variable* var_ = nullptr;
  T local_{};
  bool none_ = false;
};

using FsmString = FsmTyped<std::string, VarType::String>;
using FsmInt = FsmTyped<int, VarType::Int>;
using FsmFloat = FsmTyped<float, VarType::Float>;
using FsmBool = FsmTyped<bool, VarType::Bool>;
using FsmColor = FsmTyped<Color, VarType::Color>;
using FsmVector2 = FsmTyped<Vector2, VarType::Vector2>;
using FsmVector3 = FsmTyped<Vector3, VarType::Vector3>;
using FsmQuaternion = FsmTyped<Quaternion, VarType::Quaternion>;
using FsmRect = FsmTyped<Rect, VarType::Rect>;
using FsmObject = FsmTyped<ObjectRef, VarType::Object>;
using FsmMaterial = FsmTyped<ObjectRef, VarType::Material>;
using FsmTexture = FsmTyped<ObjectRef, VarType::Texture>;

class FsmGameObject : public FsmTyped<GameObjectRef, VarType::GameObject> {
 public:
  using FsmTyped::FsmTyped;
  using FsmTyped::operator=;
  // The object, or nullptr when empty or destroyed.
  engine::GameObject* get() const;
  void set(engine::GameObject* go);
};

// An enumeration parameter. It takes a variable of any enumeration and uses its number; the
// enumeration it names (FsmEnumOf) is what constants are written in and what listings show.
class FsmEnum : public FsmTyped<EnumValue, VarType::Enum> {
 public:
  using FsmTyped::FsmTyped;
  using FsmTyped::operator=;
  int intValue() const { return value().value; }
};

template <class E>
  requires std::is_enum_v<E>
class FsmEnumOf : public FsmEnum {
 public:
  using Enum = E;
  FsmEnumOf() = default;
  FsmEnumOf(E v) : FsmEnum(EnumValue{static_cast<int>(v)}) {}  // NOLINT
  explicit FsmEnumOf(NoneTag n) : FsmEnum(n) {}
  static const engine::EnumInfo& enumInfo() { return engine::enumInfo<E>(); }
  E get() const { return static_cast<E>(intValue()); }
};

class FsmArray : public FsmTyped<ArrayValue, VarType::Array> {
 public:
  explicit FsmArray(VarType elementType = VarType::None) : FsmTyped(ArrayValue{elementType, {}}), elementType(elementType) {}
  FsmArray(VarType elementType, NoneTag n) : FsmTyped(n), elementType(elementType) {
    FsmTyped::setConstant(ArrayValue{elementType, {}});
    setNone();
  }
  VarType elementType;
  std::size_t size() const { return value().items.size(); }
  // Replaces the whole array (outputs are always written whole).
  void assign(std::vector<Value> items) { setValue(ArrayValue{elementType, std::move(items)}); }
};

// Any kind: bound to a variable of any kind, or a constant of the kind the document gave.
class FsmVar {
 public:
  FsmVar() = default;
  explicit FsmVar(VarType type) : type_(type), local_(engine::defaultValue(type)) {}
  const Value& value() const { return var_ ? var_->value() : local_; }
  VarType type() const { return var_ ? var_->type : type_; }
  bool setValue(const Value& v);  // converts to the bound variable's kind
  bool isNone() const { return none_; }
  Variable* variable() const { return var_; }
  void bind(Variable* v) {
    var_ = v;
    none_ = v == nullptr;
  }
  void setNone() { bind(nullptr); }
  void setConstant(Value v) {
    var_ = nullptr;
    none_ = false;
    type_ = v.kind();
    local_ = std::move(v);
  }
  const engine::EnumInfo* enumInfo() const { return var_ ? var_->enumInfo : nullptr; }

 private:
  Variable* var_ = nullptr;
  VarType type_ = VarType::None;
  Value local_;
  bool none_ = true;
};

using FsmVarList = std::vector<FsmVar>;

// An event chosen in the editor; it may be left empty.
struct FsmEvent {
  EventId id = kNoEvent;
  FsmEvent() = default;
  FsmEvent(EventId e) : id(e) {}  // NOLINT
  bool empty() const { return id == kNoEvent; }
  const std::string& name() const { return eventName(id); }
};

// The state machine's owner ("self") or a named object.
struct FsmOwner {
  bool useOwner = true;
  FsmGameObject gameObject;
  engine::GameObject* resolve(const Action& action) const;
};

// Where an event goes.
struct FsmEventTarget {
  enum class Target { Self, BroadcastAll, GameObject };
  Target target = Target::Self;
  FsmOwner gameObject;
  bool sendToChildren = false;
  bool excludeSelf = false;
};

}  // namespace korvel::fsm
