#pragma once
// Variables of a state machine and the typed parameters of actions. A variable-kind parameter
// is a constant, bound to a named variable, or None; binding is resolved once, when the
// document loads, to a direct reference.

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/engine/document.hpp"
#include "platform/engine/enums.hpp"
#include "platform/engine/value.hpp"
#include "platform/fsm/event.hpp"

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

struct Variable {
  std::string name;
  VarType type = VarType::None;
  VarType elementType = VarType::None;  // arrays
  std::string enumType;                 // enums
  std::string objectType;               // objects and object arrays: the class, when declared
  bool networkSync = false;
  Value value;

  // Sets from any value that converts to the variable's kind; false (and unchanged) otherwise.
  bool assign(const Value& v);
};

// ---- typed parameters ----

template <class T, VarType K>
class FsmTyped {
 public:
  using value_type = T;
  static constexpr VarType kind = K;

  FsmTyped() = default;
  FsmTyped(T v) : local_(std::move(v)) {}  // NOLINT: constants read naturally in resets

  const T& value() const { return var_ ? *std::get_if<T>(&var_->value) : local_; }
  void setValue(T v) {
    if (var_) var_->value = std::move(v);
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
  void bind(Variable* v) {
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

class FsmEnum : public FsmTyped<EnumValue, VarType::Enum> {
 public:
  explicit FsmEnum(std::string enumType = {}) : enumType(std::move(enumType)) {}
  std::string enumType;
  int intValue() const { return value().value; }
};

class FsmArray : public FsmTyped<ArrayValue, VarType::Array> {
 public:
  explicit FsmArray(VarType elementType = VarType::None, std::string objectType = {})
      : FsmTyped(ArrayValue{elementType, {}}), elementType(elementType), objectType(std::move(objectType)) {}
  VarType elementType;
  std::string objectType;  // for holder arrays: the class the elements must be
  std::size_t size() const { return value().items.size(); }
  // Replaces the whole array (outputs are always written whole).
  void assign(std::vector<Value> items) { setValue(ArrayValue{elementType, std::move(items)}); }
};

// Any kind: bound to a variable of any kind, or a constant of the kind the document gave.
class FsmVar {
 public:
  FsmVar() = default;
  explicit FsmVar(VarType type) : type_(type), local_(engine::defaultValue(type)) {}
  const Value& value() const { return var_ ? var_->value : local_; }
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
  const std::string& enumType() const;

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
  FsmEvent(std::string_view name) : id(internEvent(name)) {}  // NOLINT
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

// ---- parameter descriptions ----

enum class Section { None, Request, Response, Misc };

struct LoadScope {
  engine::LoadContext& ctx;
  Fsm& fsm;
};

struct ParamDesc {
  virtual ~ParamDesc() = default;
  std::string name;
  Section section = Section::None;
  bool required = false;
  bool variableOnly = false;  // holder parameters and stores: variables only, no typed-in constants
  std::string objectType;     // the holder class an object parameter declares
  std::string tooltip;

  virtual std::string kind() const = 0;
  virtual void load(void* owner, const nlohmann::json& j, LoadScope& s) const = 0;
  virtual nlohmann::json toJson(const void* owner) const = 0;
  virtual bool isUnset(const void* owner) const = 0;
  virtual const std::vector<std::unique_ptr<ParamDesc>>* children() const { return nullptr; }
};
using ParamList = std::vector<std::unique_ptr<ParamDesc>>;

template <class M>
struct ParamTraits;  // defined in param_traits.hpp

class ParamRef {
 public:
  explicit ParamRef(ParamDesc& d) : d_(d) {}
  ParamRef& required() { d_.required = true; return *this; }
  ParamRef& variableOnly() { d_.variableOnly = true; return *this; }
  ParamRef& holder(std::string objectType) {
    d_.objectType = std::move(objectType);
    d_.variableOnly = true;
    return *this;
  }
  ParamRef& tooltip(std::string t) { d_.tooltip = std::move(t); return *this; }

 private:
  ParamDesc& d_;
};

template <class Owner>
class ParamBuilder;

}  // namespace korvel::fsm
