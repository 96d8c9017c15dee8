/*
 * Holds typed values in memory and moves them to and from a JSON file. The constructor fills the
 * map, setters and deletions change only the map and mark it dirty, and save() writes the whole
 * map back. Getters do not convert between kinds: a key that is missing or holds another kind
 * gives the fallback.
 */
#include "korvel/engine/prefs.hpp"

#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

namespace korvel::engine {

std::string dataFolderName(std::string_view sceneName) {
  std::string out(sceneName);
  for (char& ch : out)
    if (ch == '/' || ch == '\\' || ch == '\0') ch = '_';
  // An empty name becomes "_" and ".." becomes "_..", while "../x" is already ".._x" after the
  // loop.
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  return out;
}

// File form: {"key": {"int": 3}, "other": {"float": 1.5}, "name": {"string": "x"}} so that the
// kind of each value survives (an int 3 and a float 3.0 are different keys to the game).
Prefs::Prefs(std::filesystem::path file) : file_(std::move(file)) {
  std::ifstream in(file_);
  if (!in) return;
  // With exceptions off, a parse error gives a discarded value, which fails the object test below.
  auto j = nlohmann::json::parse(in, nullptr, false);
  if (!j.is_object()) return;  // a damaged file starts empty rather than stopping the device
  for (auto& [k, v] : j.items()) {
    if (!v.is_object() || v.size() != 1) continue;
    if (v.contains("int") && v["int"].is_number_integer()) values_[k] = v["int"].get<int>();
    else if (v.contains("float") && v["float"].is_number()) values_[k] = v["float"].get<float>();
    else if (v.contains("string") && v["string"].is_string()) values_[k] = v["string"].get<std::string>();
  }
}

void Prefs::set(std::string_view key, Stored v) {
  values_.insert_or_assign(std::string(key), std::move(v));
  dirty_ = true;
}

int Prefs::getInt(std::string_view key, int fallback) const {
  auto it = values_.find(key);
  if (it == values_.end()) return fallback;
  if (auto* i = std::get_if<int>(&it->second)) return *i;
  return fallback;
}

float Prefs::getFloat(std::string_view key, float fallback) const {
  auto it = values_.find(key);
  if (it == values_.end()) return fallback;
  if (auto* f = std::get_if<float>(&it->second)) return *f;
  return fallback;
}

std::string Prefs::getString(std::string_view key, std::string fallback) const {
  auto it = values_.find(key);
  if (it == values_.end()) return fallback;
  if (auto* s = std::get_if<std::string>(&it->second)) return *s;
  return fallback;
}

void Prefs::deleteKey(std::string_view key) {
  if (auto it = values_.find(key); it != values_.end()) {
    values_.erase(it);
    dirty_ = true;
  }
}

void Prefs::deleteAll() {
  values_.clear();
  dirty_ = true;
}

bool Prefs::save() {
  if (file_.empty()) return false;
  nlohmann::json j = nlohmann::json::object();
  for (auto& [k, v] : values_) {
    if (auto* i = std::get_if<int>(&v)) j[k] = {{"int", *i}};
    else if (auto* f = std::get_if<float>(&v)) j[k] = {{"float", *f}};
    else j[k] = {{"string", std::get<std::string>(v)}};
  }
  // An error here is not checked, since a missing folder makes opening the temporary file fail
  // below.
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  auto tmp = file_;
  tmp += ".tmp";
  {
    // The inner scope closes the stream before the rename; until then the old file stays
    // untouched.
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return false;
    out << j.dump(2) << '\n';
    if (!out.flush()) return false;
  }
  std::filesystem::rename(tmp, file_, ec);
  if (ec) return false;
  // Cleared only after the rename, so a failed save leaves the mark as it was.
  dirty_ = false;
  return true;
}

}  // namespace korvel::engine
