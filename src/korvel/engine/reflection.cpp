/*
 * Turns document JSON into typed values and component fields, and keeps the registry that finds
 * component and enumeration descriptions. loadValue() serves kinds known only at run time, while
 * the Reflect specialisations give C++ field types get, set and load, largely by way of convert()
 * and loadValue(). Object paths are not resolved on the spot: the lookup is queued with
 * ctx.later() and performed by LoadContext::runLater(). A queued lookup refers to its destination,
 * which therefore has to stay in place until then. The loading code relies on ctx.fail() not
 * returning.
 */
#include "korvel/engine/reflection.hpp"

#include <nlohmann/json.hpp>

#include <array>

#include "korvel/engine/world.hpp"

namespace korvel::engine {

// The base class is constructed first, so the message is put together before the three strings are
// moved into the members.
DocumentError::DocumentError(std::string f, std::string p, std::string r)
    : std::runtime_error(f + ": " + p + ": " + r), file(std::move(f)), path(std::move(p)), reason(std::move(r)) {}

void LoadContext::runLater() {
  // The list is taken out before it is run, so a callback that queues more work does not disturb
  // this loop. Such new entries wait for another runLater(); the clear() makes sure the moved-from
  // list is empty.
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& p : pending) {
    const auto saved = path_;
    // Each callback runs under the path queued with it, and the caller's path comes back
    // afterwards.
    path_ = p.path;
    p.fn();
    path_ = saved;
  }
}

// Looks among the World's objects first, so they win over a template of the same name. Otherwise
// the part before the first slash names a template and the rest a child of it: "Door/Frame/Handle"
// looks for template "Door", then for its child "Frame/Handle". Without a slash the template
// itself is the result.
GameObject& resolveObjectPath(const std::string& path, LoadContext& ctx) {
  if (auto* o = ctx.world.find(path)) return *o;
  const auto slash = path.find('/');
  if (auto* t = ctx.world.findTemplate(path.substr(0, slash))) {
    if (slash == std::string::npos) return *t;
    if (auto* c = t->findChild(path.substr(slash + 1))) return *c;
  }
  ctx.fail("no object '" + path + "'");
}

namespace {
// Whole numbers are accepted too, so 3 loads as 3.0.
float num(const nlohmann::json& j, LoadContext& ctx) {
  if (!j.is_number()) ctx.fail("expected a number");
  return j.get<float>();
}
template <std::size_t N>
std::array<float, N> floats(const nlohmann::json& j, LoadContext& ctx, const char* what) {
  // The length must be exactly N: a shorter array is not padded, and a longer one is not cut.
  std::array<float, N> out{};
  if (j.is_array() && j.size() == N) {
    for (std::size_t i = 0; i < N; ++i) out[i] = num(j[i], ctx);
    return out;
  }
  ctx.fail(std::string("expected ") + what);
}
}  // namespace

void loadValue(const nlohmann::json& j, VarType type, VarType elementType, const EnumInfo* enumInfo, LoadContext& ctx,
               Value& out) {
  // Tested before the kind, so null is accepted for each of them and gives its default. An array's
  // default also needs the element kind.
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
      // Judged by how the number is written in the JSON: 3 passes, but 3.0 is a floating-point
      // value and fails.
      if (!j.is_number_integer()) ctx.fail("expected a whole number");
      // The range is tested on the wider type before narrowing, so 2147483648 is reported instead
      // of wrapping to a negative int.
      if (j.get<long long>() > INT32_MAX || j.get<long long>() < INT32_MIN) ctx.fail("number out of the int range");
      out = j.get<int>();
      return;
    case VarType::Float: out = num(j, ctx); return;
    case VarType::Bool:
      if (!j.is_boolean()) ctx.fail("expected true or false");
      out = j.get<bool>();
      return;
    case VarType::Color: {
      // Three components mean an opaque colour with alpha 1. Any other length goes on to the test
      // for four.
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
      // The empty reference gives `out` its kind until the lookup runs. The path is copied into
      // the callback, while `out` and `ctx` are held by reference and have to outlive it.
      out = GameObjectRef{};
      ctx.later([path = j.get<std::string>(), &out, &ctx] { out = GameObjectRef(resolveObjectPath(path, ctx).sharedFromThis()); });
      return;
    }
    case VarType::Object:
    case VarType::Material:
    case VarType::Texture: {
      // A new object is made for each value, so two values with the same name hold two separate
      // materials. The same goes for textures below.
      if (type == VarType::Material && j.is_string()) { out = ObjectRef(std::make_shared<Material>(j.get<std::string>())); return; }
      if (type == VarType::Texture && j.is_string()) { out = ObjectRef(std::make_shared<Texture>(j.get<std::string>())); return; }
      ctx.fail("object values can only be empty (null) in a document");
    }
    case VarType::Enum: {
      // A number is taken as it is, without being looked up in the enumeration, so it works even
      // when enumInfo is null. A name needs enumInfo.
      if (j.is_number_integer()) { out = EnumValue{j.get<int>()}; return; }
      if (!j.is_string()) ctx.fail("expected an enumeration value name");
      const auto* info = enumInfo;
      if (!info) ctx.fail("an enumeration value of no named enumeration: write its number");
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
        // Items share the enumeration of the whole array. An inner array gets None as its element
        // kind, so any item in it other than null fails.
        loadValue(j[i], elementType, VarType::None, enumInfo, ctx, items[i]);
      }
      return;
    }
  }
}

// ---- registry ----

ComponentType& TypeRegistry::addComponent(std::type_index type, ComponentType info) {
  // The name is read here and for the slot before `info` is moved from. Adding a name again
  // replaces the earlier description, and several C++ types may share one name.
  names_[type] = info.name;
  auto& slot = byName_[info.name];
  slot = std::move(info);
  return slot;
}

// Only the address is kept, so the EnumInfo must outlive the registry.
void TypeRegistry::addEnum(const EnumInfo& info) { enums_[info.name] = &info; }

const ComponentType* TypeRegistry::find(std::string_view name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : &it->second;
}

const ComponentType* TypeRegistry::find(std::type_index type) const {
  auto it = names_.find(type);
  // Goes through the name, so a lookup by type gives whatever description that name holds now.
  return it == names_.end() ? nullptr : find(it->second);
}

const EnumInfo* TypeRegistry::findEnum(std::string_view name) const {
  auto it = enums_.find(name);
  return it == enums_.end() ? nullptr : it->second;
}

const TypeRegistry& TypeRegistry::engineTypes() {
  // Built once and never changed: what a World made without a catalogue can still name.
  static const TypeRegistry* types = [] {
    // Not deleted, so the registry stays usable while other static objects are destroyed at exit.
    auto* t = new TypeRegistry;
    registerEngineTypes(*t);
    return t;
  }();
  return *types;
}

const FieldDesc* ComponentType::field(std::string_view n) const {
  for (auto& f : fields)
    if (f.name == n) return &f;
  return nullptr;
}

const MethodDesc* ComponentType::method(std::string_view n) const {
  auto it = methods.find(n);
  return it == methods.end() ? nullptr : &it->second;
}

// ---- kinds ----

int loadEnumIndex(const EnumInfo& info, const nlohmann::json& j, LoadContext& ctx) {
  // Stricter than the Enum case of loadValue(): a number or null is refused and only a name will
  // do.
  if (!j.is_string()) ctx.fail("expected a " + info.name + " value name");
  auto f = info.find(j.get<std::string>());
  if (!f) ctx.fail("unknown " + info.name + " value '" + j.get<std::string>() + "'");
  return *f;
}

// Defines the three functions for a type that maps directly to one VarType. set() converts first
// and leaves v unchanged when that fails. load() dereferences as<T>() without a test, which relies
// on loadValue() leaving a value of kind VT. It can load into a local because none of the kinds
// listed below queues a lookup; GameObjectRef does, so it has its own version further down.
#define SIMPLE_REFLECT(T, VT)                                                                      \
  Value Reflect<T>::get(const T& v) { return v; }                                                  \
  bool Reflect<T>::set(T& v, const Value& x) {                                                     \
    auto c = convert(x, VT);                                                                       \
    if (!c) return false;                                                                          \
    v = *c->as<T>();                                                                               \
    return true;                                                                                   \
  }                                                                                                \
  void Reflect<T>::load(T& v, const nlohmann::json& j, LoadContext& ctx) {                         \
    Value out;                                                                                     \
    loadValue(j, VT, VarType::None, nullptr, ctx, out);                                            \
    v = *out.as<T>();                                                                              \
  }
SIMPLE_REFLECT(bool, VarType::Bool)
SIMPLE_REFLECT(int, VarType::Int)
SIMPLE_REFLECT(float, VarType::Float)
SIMPLE_REFLECT(std::string, VarType::String)
SIMPLE_REFLECT(Vector2, VarType::Vector2)
SIMPLE_REFLECT(Vector3, VarType::Vector3)
SIMPLE_REFLECT(Quaternion, VarType::Quaternion)
SIMPLE_REFLECT(Color, VarType::Color)
SIMPLE_REFLECT(Rect, VarType::Rect)
SIMPLE_REFLECT(ObjectRef, VarType::Object)
#undef SIMPLE_REFLECT

Value Reflect<ArrayValue>::get(const ArrayValue& v) { return v; }
bool Reflect<ArrayValue>::set(ArrayValue& v, const Value& x) {
  auto* a = x.as<ArrayValue>();
  if (!a) return false;
  // Taken over whole and without conversion, so the element kind of v changes to that of x.
  v = *a;
  return true;
}
void Reflect<ArrayValue>::load(ArrayValue& v, const nlohmann::json& j, LoadContext& ctx) {
  Value out;
  loadValue(j, VarType::Array, v.elementType, nullptr, ctx, out);
  v = *out.as<ArrayValue>();
}

Value Reflect<GameObjectRef>::get(const GameObjectRef& v) { return v; }
bool Reflect<GameObjectRef>::set(GameObjectRef& v, const Value& x) {
  auto c = convert(x, VarType::GameObject);
  if (!c) return false;
  v = *c->as<GameObjectRef>();
  return true;
}
void Reflect<GameObjectRef>::load(GameObjectRef& v, const nlohmann::json& j, LoadContext& ctx) {
  if (j.is_null()) { v = {}; return; }
  if (!j.is_string()) ctx.fail("expected an object path");
  // Unlike null, which empties v at once, a path leaves v as it was until the queued lookup fills
  // it. The callback refers to the field itself, so the object holding the field must not move
  // before runLater().
  ctx.later([path = j.get<std::string>(), &v, &ctx] { v = resolveObjectPath(path, ctx).sharedFromThis(); });
}

// Builds a list's functions on those of its item type. set() fills a separate vector, so one item
// that cannot be converted leaves v untouched. load() gives v its full size before loading any
// item: GameObjectRef items queue references to v[i], and growing the vector later would leave
// them dangling. A null list is refused here, while loadValue() would accept it.
#define LIST_REFLECT(T, VT)                                                                        \
  Value Reflect<std::vector<T>>::get(const std::vector<T>& v) {                                    \
    ArrayValue a{VT, {}};                                                                          \
    for (auto& x : v) a.items.push_back(Reflect<T>::get(x));                                       \
    return a;                                                                                      \
  }                                                                                                \
  bool Reflect<std::vector<T>>::set(std::vector<T>& v, const Value& x) {                           \
    auto* a = x.as<ArrayValue>();                                                                  \
    if (!a) return false;                                                                          \
    std::vector<T> out(a->items.size());                                                           \
    for (std::size_t i = 0; i < out.size(); ++i)                                                   \
      if (!Reflect<T>::set(out[i], a->items[i])) return false;                                     \
    v = std::move(out);                                                                            \
    return true;                                                                                   \
  }                                                                                                \
  void Reflect<std::vector<T>>::load(std::vector<T>& v, const nlohmann::json& j, LoadContext& ctx) { \
    if (!j.is_array()) ctx.fail("expected an array");                                              \
    v.assign(j.size(), T{});                                                                       \
    for (std::size_t i = 0; i < j.size(); ++i) {                                                   \
      auto _ = ctx.at(i);                                                                          \
      Reflect<T>::load(v[i], j[i], ctx);                                                           \
    }                                                                                              \
  }
LIST_REFLECT(std::string, VarType::String)
LIST_REFLECT(int, VarType::Int)
LIST_REFLECT(float, VarType::Float)
LIST_REFLECT(GameObjectRef, VarType::GameObject)
#undef LIST_REFLECT

// A byte buffer travels as an array of ints, each 0 to 255.
Value Reflect<std::vector<std::uint8_t>>::get(const std::vector<std::uint8_t>& v) {
  ArrayValue a{VarType::Int, {}};
  a.items.reserve(v.size());
  for (auto b : v) a.items.emplace_back(static_cast<int>(b));
  return a;
}
bool Reflect<std::vector<std::uint8_t>>::set(std::vector<std::uint8_t>& v, const Value& x) {
  auto* a = x.as<ArrayValue>();
  if (!a) return false;
  std::vector<std::uint8_t> out(a->items.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Items must already be ints: nothing is converted, so a float 3.0 makes the whole set fail.
    // As with the lists above, v changes only after each item has passed.
    auto* n = a->items[i].as<int>();
    if (!n || *n < 0 || *n > 255) return false;
    out[i] = static_cast<std::uint8_t>(*n);
  }
  v = std::move(out);
  return true;
}
void Reflect<std::vector<std::uint8_t>>::load(std::vector<std::uint8_t>& v, const nlohmann::json& j, LoadContext& ctx) {
  if (!j.is_array()) ctx.fail("expected an array of bytes");
  // The old bytes are dropped before the new ones are checked, so a failure part way leaves v
  // partly filled.
  v.assign(j.size(), 0);
  for (std::size_t i = 0; i < j.size(); ++i) {
    auto _ = ctx.at(i);
    // The kind is tested first, so that reading the number cannot throw on text. The range comes
    // before the narrowing cast, which would turn 256 into 0.
    if (!j[i].is_number_integer() || j[i].get<long long>() < 0 || j[i].get<long long>() > 255)
      ctx.fail("expected a byte, 0 to 255");
    v[i] = static_cast<std::uint8_t>(j[i].get<int>());
  }
}

}  // namespace korvel::engine
