#include "korvel/actions/foundation/conversions.hpp"

namespace korvel::actions {

std::string dateText(const engine::Culture& culture, const DateTime& when) {
  return culture.formatDateTime(when.timePoint());
}

std::string dateText(const engine::Culture& culture, const std::optional<DateTime>& when) {
  return when ? dateText(culture, *when) : std::string();
}

void setTexts(FsmArray& out, const std::vector<std::string>& texts) {
  std::vector<engine::Value> items;
  items.reserve(texts.size());
  for (const auto& t : texts) items.emplace_back(t);
  out.assign(std::move(items));
}

void setTexts(FsmArray& out, const std::optional<std::vector<std::string>>& texts) {
  if (texts) setTexts(out, *texts);
  else out.assign({});
}

namespace {
std::string textOf(const engine::Value& v) {
  const auto* s = v.as<std::string>();
  return s ? *s : std::string();
}
}  // namespace

std::vector<std::string> textList(const FsmArray& in) {
  std::vector<std::string> out;
  out.reserve(in.size());
  for (const auto& item : in.value().items) out.push_back(textOf(item));
  return out;
}

std::optional<std::vector<std::string>> wholeOrAbsent(const FsmArray& in) {
  if (in.size() == 0) return std::nullopt;
  return textList(in);
}

OrderedMap<std::string> textMap(const FsmArray& keys, const FsmArray& values) {
  OrderedMap<std::string> out;
  const auto& k = keys.value().items;
  const auto& v = values.value().items;
  out.reserve(k.size());
  for (std::size_t i = 0; i < k.size(); ++i) out.insert_or_assign(textOf(k[i]), i < v.size() ? textOf(v[i]) : std::string());
  return out;
}

}  // namespace korvel::actions
