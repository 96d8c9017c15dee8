#include "platform/engine/recording.hpp"

#include <stdexcept>

namespace korvel::engine {

namespace {
constexpr int kVersion = 1;
}

void Recording::add(std::string_view channel, long long frame, nlohmann::json data) {
  auto it = channels_.find(channel);
  // The lookup uses the string_view as it is; a std::string key is built only for a new channel.
  if (it == channels_.end()) it = channels_.emplace(std::string(channel), std::deque<Entry>{}).first;
  it->second.push_back({frame, std::move(data)});
}

// The pointer refers into the queue and is invalid once pop() removes that entry, so callers use
// or copy the data first.
const Recording::Entry* Recording::peek(std::string_view channel) const {
  auto it = channels_.find(channel);
  return it == channels_.end() || it->second.empty() ? nullptr : &it->second.front();
}

bool Recording::pop(std::string_view channel) {
  auto it = channels_.find(channel);
  if (it == channels_.end() || it->second.empty()) return false;
  it->second.pop_front();
  return true;
}

std::size_t Recording::size(std::string_view channel) const {
  auto it = channels_.find(channel);
  return it == channels_.end() ? 0 : it->second.size();
}

nlohmann::json Recording::toJson() const {
  nlohmann::json channels = nlohmann::json::object();
  for (auto& [name, entries] : channels_) {
    auto& list = channels[name] = nlohmann::json::array();
    // Array order is queue order, which fromJson() restores by adding the entries one after
    // another.
    for (auto& e : entries) list.push_back({{"frame", e.frame}, {"data", e.data}});
  }
  return {{"version", kVersion}, {"channels", std::move(channels)}};
}

Recording Recording::fromJson(const nlohmann::json& j) {
  if (!j.is_object() || !j.contains("version") || j["version"] != kVersion)
    throw std::runtime_error("not a recording of version " + std::to_string(kVersion));
  Recording r;
  if (!j.contains("channels") || !j["channels"].is_object()) throw std::runtime_error("recording without channels");
  for (auto& [name, list] : j["channels"].items()) {
    if (!list.is_array()) throw std::runtime_error("recording channel '" + name + "' is not a list");
    for (auto& e : list) {
      if (!e.is_object() || !e.contains("frame") || !e["frame"].is_number_integer() || !e.contains("data"))
        throw std::runtime_error("recording channel '" + name + "' holds an entry without frame and data");
      r.add(name, e["frame"].get<long long>(), e["data"]);
    }
  }
  return r;
}

}  // namespace korvel::engine
