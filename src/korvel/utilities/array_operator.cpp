#include "korvel/utilities/array_operator.hpp"

#include "korvel/engine/game_object.hpp"
#include "korvel/utilities/registration.hpp"

namespace korvel::utilities {

using engine::Value;
using engine::VarType;

void ArrayOperator::parameters(fsm::ParamBuilder<ArrayOperator>& p) {
  using S = ArrayOperator;
  p.param("everyFrame", &S::everyFrame).tooltip("Repeat the operation in every frame");
  p.param("updateType", &S::updateType).tooltip("Frame phase of the repeated operation");
  p.param("firstArray", &S::firstArray).tooltip("The array whose elements are filtered");
  p.param("secondArray", &S::secondArray).tooltip("The array compared against, index by index");
  p.param("operation", &S::operation).tooltip("AND keeps equal elements, NAND the different ones, OR all");
  p.param("result", &S::result).variableOnly().tooltip("Receives the kept elements of the first array");
}

namespace {

// 0.00001 squared, in single precision.
constexpr float kVectorEpsilon = 9.99999944e-11f;
constexpr float kQuaternionDot = 0.999999f;

engine::Object* liveObject(const Value& v) {
  if (auto* g = v.as<engine::GameObjectRef>()) {
    auto p = g->lock();
    return p && p->alive() ? p.get() : nullptr;
  }
  if (auto* o = v.as<engine::ObjectRef>()) return *o && (*o)->alive() ? o->get() : nullptr;
  return nullptr;
}

template <class T>
const T* same(const Value& a, const Value& b, const T** other) {
  *other = b.as<T>();
  return *other ? a.as<T>() : nullptr;
}

}  // namespace

bool arrayElementsEqual(VarType type, const Value& a, const Value* b) {
  if (!b) return false;
  switch (type) {
    case VarType::Float: {
      const float* y;
      auto* x = same<float>(a, *b, &y);
      return x && *x == *y;
    }
    case VarType::Int: {
      const int* y;
      auto* x = same<int>(a, *b, &y);
      return x && *x == *y;
    }
    case VarType::Bool: {
      const bool* y;
      auto* x = same<bool>(a, *b, &y);
      return x && *x == *y;
    }
    case VarType::String: {
      const std::string* y;
      auto* x = same<std::string>(a, *b, &y);
      return x && *x == *y;
    }
    case VarType::GameObject:
    case VarType::Material:
    case VarType::Texture: return liveObject(a) == liveObject(*b);
    case VarType::Vector2: {
      const engine::Vector2* y;
      auto* x = same<engine::Vector2>(a, *b, &y);
      if (!x) return false;
      float dx = x->x - y->x, dy = x->y - y->y;
      return dx * dx + dy * dy < kVectorEpsilon;
    }
    case VarType::Vector3: {
      const engine::Vector3* y;
      auto* x = same<engine::Vector3>(a, *b, &y);
      if (!x) return false;
      auto d = *x - *y;
      return d.dot(d) < kVectorEpsilon;
    }
    case VarType::Color: {
      const engine::Color* y;
      auto* x = same<engine::Color>(a, *b, &y);
      if (!x) return false;
      float dr = x->r - y->r, dg = x->g - y->g, db = x->b - y->b, da = x->a - y->a;
      return dr * dr + dg * dg + db * db + da * da < kVectorEpsilon;
    }
    case VarType::Rect: {
      const engine::Rect* y;
      auto* x = same<engine::Rect>(a, *b, &y);
      return x && *x == *y;
    }
    case VarType::Quaternion: {
      const engine::Quaternion* y;
      auto* x = same<engine::Quaternion>(a, *b, &y);
      return x && x->x * y->x + x->y * y->y + x->z * y->z + x->w * y->w > kQuaternionDot;
    }
    case VarType::Object: {
      // An object reference is its own stored item: the same object is equal.
      auto* x = a.as<engine::ObjectRef>();
      auto* y = b->as<engine::ObjectRef>();
      return x && y && *x == *y;
    }
    default:
      // Enumerations, arrays and anything else: only the very same stored item.
      return &a == b;
  }
}

void ArrayOperator::doWork() {
  const auto& first = firstArray.value();
  const auto& second = secondArray.value();
  if (first.items.empty()) actionError("The first array is empty!");
  if (second.items.empty()) actionError("The second array is empty!");
  if (first.elementType != second.elementType || first.elementType != result.value().elementType)
    actionError("The specified arrays aren't of the same type!");

  std::vector<Value> kept;
  kept.reserve(first.items.size());
  for (std::size_t i = 0; i < first.items.size(); ++i) {
    // Past the end of a shorter second array there is nothing to be equal to.
    const Value* other = i < second.items.size() ? &second.items[i] : nullptr;
    bool equal = arrayElementsEqual(first.elementType, first.items[i], other);
    switch (operation) {
      case ArrayOperations::AND:
        if (equal) kept.push_back(first.items[i]);
        break;
      case ArrayOperations::NAND:
        if (!equal) kept.push_back(first.items[i]);
        break;
      case ArrayOperations::OR: kept.push_back(first.items[i]); break;
    }
  }
  // The result keeps its own element type: when the kept elements do not convert to it (the
  // type error above), the result is left as it was rather than filled with foreign values.
  const VarType target = result.value().elementType;
  if (target != first.elementType && target != VarType::None) {
    for (auto& v : kept) {
      auto converted = engine::convert(v, target);
      if (!converted) return;
      v = std::move(*converted);
    }
  }
  result.setValue(engine::ArrayValue{target, std::move(kept)});
}

void registerArrayOperator(fsm::Catalogue& c) {
  c.actions.add<ArrayOperator>("utilities");
  c.enumeration<ArrayOperations>();
}

}  // namespace korvel::utilities
