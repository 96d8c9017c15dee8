#include "platform/engine/reflection.hpp"

#include <array>

#include "platform/engine/world.hpp"

namespace korvel::engine {

// The base class is initialised before the members, so the message is joined from f, p and r while
// they are still whole. Moving them into the fields comes after.
DocumentError::DocumentError(std::string f, std::string p, std::string r)
    : std::runtime_error(f + ": " + p + ": " + r), file(std::move(f)), path(std::move(p)), reason(std::move(r)) {}

// Runs the queued work in the order it is held, with path_ set to the path stored beside each
// entry, so that a failure in a late step names the value it belongs to.
void LoadContext::runLater() {
  // The queue is taken out before the loop, so a callback that adds to pending_ does not change
  // the container being walked; its entry waits for the next call.
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& p : pending) {
    const auto saved = path_;
    path_ = p.path;
    p.fn();
    path_ = saved;
  }
}

// Objects in the world win over templates. Failing that, the text before the first slash names a
// template and the rest a child of it: "Crate/Lid/Hinge" asks the template "Crate" for
// "Lid/Hinge".
GameObject& resolveObjectPath(const std::string& path, LoadContext& ctx) {
  if (auto* o = ctx.world.find(path)) return *o;
  const auto slash = path.find('/');
  // Without a slash, slash is npos and substr takes the whole path, so a bare template name works
  // too.
  if (auto* t = ctx.world.findTemplate(path.substr(0, slash))) {
    if (slash == std::string::npos) return *t;
    if (auto* c = t->findChild(path.substr(slash + 1))) return *c;
  }
  ctx.fail("no object '" + path + "'");
}

namespace {
// Whole numbers pass is_number as well, so 3 and 3.0 both load as a float.
float num(const nlohmann::json& j, LoadContext& ctx) {
  if (!j.is_number()) ctx.fail("expected a number");
  return j.get<float>();
}
// The length must be exactly N. A wrong length, or no array at all, fails with the text in `what`;
// a wrong element fails with num's message.
template <std::size_t N>
std::array<float, N> floats(const nlohmann::json& j, LoadContext& ctx, const char* what) {
  std::array<float, N> out{};
  if (j.is_array() && j.size() == N) {
    for (std::size_t i = 0; i < N; ++i) out[i] = num(j[i], ctx);
    return out;
  }
  ctx.fail(std::string("expected ") + what);
}
}  // namespace

void loadValue(const nlohmann::json& j, VarType type, VarType elementType, std::string_view enumType, LoadContext& ctx,
               Value& out) {
  if (j.is_null()) {
    out = defaultValue(type, elementType);
    return;
  }
  switch (type) {
    case VarType::None: ctx.fail("a value of no kind");
    case VarType::String:
      if (!j.is_string()) ctx.fail("expected text");
      out = j.get<std::string>();
      return;
    case VarType::Int:
      if (!j.is_number_integer()) ctx.fail("expected a whole number");
      if (j.get<long long>() > INT32_MAX || j.get<long long>() < INT32_MIN) ctx.fail("number out of the int range");
      out = j.get<int>();
      return;
    case VarType::Float: out = num(j, ctx); return;
    case VarType::Bool:
      if (!j.is_boolean()) ctx.fail("expected true or false");
      out = j.get<bool>();
      return;
    case VarType::Color: {
      if (j.is_array() && j.size() == 3) {
        auto f = floats<3>(j, ctx, "[r, g, b] or [r, g, b, a]");
        out = Color{f[0], f[1], f[2], 1};
        return;
      }
      auto f = floats<4>(j, ctx, "[r, g, b, a]");
      out = Color{f[0], f[1], f[2], f[3]};
      return;
    }
    case VarType::Vector2: { auto f = floats<2>(j, ctx, "[x, y]"); out = Vector2{f[0], f[1]}; return; }
    case VarType::Vector3: { auto f = floats<3>(j, ctx, "[x, y, z]"); out = Vector3{f[0], f[1], f[2]}; return; }
    case VarType::Quaternion: { auto f = floats<4>(j, ctx, "[x, y, z, w]"); out = Quaternion{f[0], f[1], f[2], f[3]}; return; }
    case VarType::Rect: { auto f = floats<4>(j, ctx, "[x, y, width, height]"); out = Rect{f[0], f[1], f[2], f[3]}; return; }
    case VarType::GameObject: {
      if (!j.is_string()) ctx.fail("expected an object path");
      out = GameObjectRef{};
      ctx.later([path = j.get<std::string>(), &out, &ctx] { out = GameObjectRef(resolveObjectPath(path, ctx).sharedFromThis()); });
      return;
    }
    case VarType::Object:
    case VarType::Material:
    case VarType::Texture: {
      if (type == VarType::Material && j.is_string()) { out = ObjectRef(std::make_shared<Material>(j.get<std::string>())); return; }
      if (type == VarType::Texture && j.is_string()) { out = ObjectRef(std::make_shared<Texture>(j.get<std::string>())); return; }
      ctx.fail("object values can only be empty (null) in a document");
    }
    case VarType::Enum: {
      if (j.is_number_integer()) { out = EnumValue{j.get<int>()}; return; }
      if (!j.is_string()) ctx.fail("expected an enumeration value name");
      const auto* info = findEnum(enumType);
      if (!info) ctx.fail("unknown enumeration '" + std::string(enumType) + "'");
      auto v = info->find(j.get<std::string>());
      if (!v) ctx.fail("unknown " + info->name + " value '" + j.get<std::string>() + "'");
      out = EnumValue{*v};
      return;
    }
    case VarType::Array: {
      if (!j.is_array()) ctx.fail("expected an array");
      out = ArrayValue{elementType, {}};
      auto& items = out.as<ArrayValue>()->items;
      items.resize(j.size());  // sized first: queued object paths point into it
      for (std::size_t i = 0; i < j.size(); ++i) {
        auto _ = ctx.at(i);
        loadValue(j[i], elementType, VarType::None, enumType, ctx, items[i]);
      }
      return;
    }
  }
}

// ---- registry ----

ComponentRegistry& ComponentRegistry::instance() {
  static ComponentRegistry r;
  return r;
}

void ComponentRegistry::add(std::type_index type, ComponentType info) {
  names_[type] = info.name;
  byName_[info.name] = std::move(info);
}

const ComponentType* ComponentRegistry::find(std::string_view name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : &it->second;
}

const ComponentType* ComponentRegistry::find(std::type_index type) const {
  auto it = names_.find(type);
  return it == names_.end() ? nullptr : find(it->second);
}

// Scans in registration order, so the first of two fields with one name wins. The pointer leads
// into the fields vector and goes stale if a field is added.
const FieldDesc* ComponentType::field(std::string_view n) const {
  for (auto& f : fields)
    if (f.name == n) return &f;
  return nullptr;
}

const MethodDesc* ComponentType::method(std::string_view n) const {
  auto it = methods.find(n);
  return it == methods.end() ? nullptr : &it->second;
}

// ---- field traits ----

#define SIMPLE_TRAIT(T, VT)                                                                        \
  Value FieldTraits<T>::get(const T& v) { return v; }                                              \
  bool FieldTraits<T>::set(T& v, const Value& x) {                                                 \
    auto c = convert(x, VT);                                                                       \
    if (!c) return false;                                                                          \
    v = *c->as<T>();                                                                               \
    return true;                                                                                   \
  }                                                                                                \
  void FieldTraits<T>::load(T& v, const nlohmann::json& j, LoadContext& ctx) {                     \
    Value out;                                                                                     \
    loadValue(j, VT, VarType::None, {}, ctx, out);                                                 \
    v = *out.as<T>();                                                                              \
  }
SIMPLE_TRAIT(bool, VarType::Bool)
SIMPLE_TRAIT(int, VarType::Int)
SIMPLE_TRAIT(float, VarType::Float)
SIMPLE_TRAIT(std::string, VarType::String)
SIMPLE_TRAIT(Vector2, VarType::Vector2)
SIMPLE_TRAIT(Vector3, VarType::Vector3)
SIMPLE_TRAIT(Quaternion, VarType::Quaternion)
SIMPLE_TRAIT(Color, VarType::Color)
SIMPLE_TRAIT(Rect, VarType::Rect)
#undef SIMPLE_TRAIT

Value FieldTraits<GameObjectRef>::get(const GameObjectRef& v) { return v; }
bool FieldTraits<GameObjectRef>::set(GameObjectRef& v, const Value& x) {
  auto c = convert(x, VarType::GameObject);
  if (!c) return false;
  v = *c->as<GameObjectRef>();
  return true;
}
void FieldTraits<GameObjectRef>::load(GameObjectRef& v, const nlohmann::json& j, LoadContext& ctx) {
  if (j.is_null()) { v = {}; return; }
  if (!j.is_string()) ctx.fail("expected an object path");
  ctx.later([path = j.get<std::string>(), &v, &ctx] { v = resolveObjectPath(path, ctx).sharedFromThis(); });
}

#define LIST_TRAIT(T, VT)                                                                          \
  Value FieldTraits<std::vector<T>>::get(const std::vector<T>& v) {                                \
    ArrayValue a{VT, {}};                                                                          \
    for (auto& x : v) a.items.push_back(FieldTraits<T>::get(x));                                   \
    return a;                                                                                      \
  }                                                                                                \
  bool FieldTraits<std::vector<T>>::set(std::vector<T>& v, const Value& x) {                       \
    auto* a = x.as<ArrayValue>();                                                                  \
    if (!a) return false;                                                                          \
    std::vector<T> out(a->items.size());                                                           \
    for (std::size_t i = 0; i < out.size(); ++i)                                                   \
      if (!FieldTraits<T>::set(out[i], a->items[i])) return false;                                 \
    v = std::move(out);                                                                            \
    return true;                                                                                   \
  }                                                                                                \
  void FieldTraits<std::vector<T>>::load(std::vector<T>& v, const nlohmann::json& j, LoadContext& ctx) { \
    if (!j.is_array()) ctx.fail("expected an array");                                              \
    v.assign(j.size(), T{});                                                                       \
    for (std::size_t i = 0; i < j.size(); ++i) {                                                   \
      auto _ = ctx.at(i);                                                                          \
      FieldTraits<T>::load(v[i], j[i], ctx);                                                       \
    }                                                                                              \
  }
LIST_TRAIT(std::string, VarType::String)
LIST_TRAIT(int, VarType::Int)
LIST_TRAIT(float, VarType::Float)
LIST_TRAIT(GameObjectRef, VarType::GameObject)
#undef LIST_TRAIT

}  // namespace korvel::engine
