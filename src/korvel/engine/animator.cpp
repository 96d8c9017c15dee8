#include "korvel/engine/animator.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <limits>

namespace korvel::engine {

namespace {

constexpr std::array<std::uint32_t, 256> makeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr auto kCrcTable = makeCrcTable();

}  // namespace

int Animator::StringToHash(std::string_view name) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : name) crc = kCrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return static_cast<int>(crc ^ 0xFFFFFFFFu);  // two's complement: the bits as they are
}

bool AnimatorStateInfo::IsName(std::string_view stateName) const {
  const int hash = Animator::StringToHash(stateName);
  return hash == fullPathHash || hash == shortNameHash;
}

int Animator::addLayer(std::string name, std::string state) {
  layers_.push_back({std::move(name), std::move(state)});
  return layerCount() - 1;
}

void Animator::addParameter(std::string name, int value) {
  if (auto* p = findParameter(name)) {
    p->value = value;
    return;
  }
  const int hash = StringToHash(name);
  parameters_.push_back({std::move(name), hash, value});
}

const Animator::Layer* Animator::layer(int index) const {
  if (index < 0 || index >= layerCount()) return nullptr;
  return &layers_[static_cast<std::size_t>(index)];
}

std::string Animator::GetLayerName(int index) const {
  const auto* l = layer(index);
  return l ? l->name : std::string();
}

AnimatorStateInfo Animator::GetCurrentAnimatorStateInfo(int index) const {
  const auto* l = layer(index);
  if (!l) return {};
  return {StringToHash(l->name + "." + l->state), StringToHash(l->state), l->state};
}

bool Animator::Play(const std::string& stateName, int index) {
  if (!layer(index)) return false;
  layers_[static_cast<std::size_t>(index)].state = stateName;
  return true;
}

Animator::Parameter* Animator::findParameter(std::string_view name) {
  for (auto& p : parameters_)
    if (p.name == name) return &p;
  return nullptr;
}

const Animator::Parameter* Animator::findParameter(std::string_view name) const {
  return const_cast<Animator*>(this)->findParameter(name);
}

bool Animator::SetInteger(const std::string& name, int value) {
  auto* p = findParameter(name);
  if (!p) return false;
  p->value = value;
  return true;
}

int Animator::GetInteger(std::string_view name) const {
  const auto* p = findParameter(name);
  return p ? p->value : 0;
}

void Animator::cloneInto(Component& copy) const {
  auto& to = static_cast<Animator&>(copy);
  to.layers_ = layers_;
  to.parameters_ = parameters_;
}

namespace {

void loadLayers(Animator& a, const nlohmann::json& j, LoadContext& ctx) {
  auto _ = ctx.at("layers");
  if (!j.is_array()) ctx.fail("the layers are a list of {\"name\", \"state\"}");
  for (std::size_t i = 0; i < j.size(); ++i) {
    auto __ = ctx.at(i);
    const auto& layer = j[i];
    if (!layer.is_object()) ctx.fail("a layer is {\"name\": …, \"state\": …}");
    std::string name, state;
    for (auto& [key, value] : layer.items()) {
      auto ___ = ctx.at(key);
      if (key != "name" && key != "state") ctx.fail("unknown key '" + key + "' of an animator layer");
      if (!value.is_string()) ctx.fail("expected text");
      (key == "name" ? name : state) = value.get<std::string>();
    }
    if (!layer.contains("name")) ctx.fail("an animator layer needs a name");
    a.addLayer(std::move(name), std::move(state));
  }
}

void loadParameters(Animator& a, const nlohmann::json& j, LoadContext& ctx) {
  auto _ = ctx.at("parameters");
  if (!j.is_object()) ctx.fail("the parameters are an object of names and int values");
  for (auto& [name, value] : j.items()) {
    auto __ = ctx.at(name);
    if (!value.is_number_integer()) ctx.fail("an animator parameter takes an int value");
    const auto v = value.get<long long>();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
      ctx.fail("the value does not fit an int");
    a.addParameter(name, static_cast<int>(v));
  }
}

}  // namespace

void Animator::describe(ComponentBuilder<Animator>& b) {
  b.property("layerCount", [](const Animator& a) { return a.layerCount(); });
  b.method("Play", &Animator::Play, {Value(0)});  // the layer, when not given
  b.method("SetInteger", &Animator::SetInteger);
  b.load(
      [](Animator& a, const nlohmann::json& j, LoadContext& ctx) {
        if (auto it = j.find("layers"); it != j.end()) loadLayers(a, *it, ctx);
        if (auto it = j.find("parameters"); it != j.end()) loadParameters(a, *it, ctx);
      },
      {"layers", "parameters"});
}


}  // namespace korvel::engine
