#pragma once
// The device's persistent key-value store: ints, floats and text under string keys, kept in a
// file in the device's data folder so that it survives between runs.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace korvel::engine {

// The folder name a device's data takes inside a common data root, from its scene name: one
// plain path component, so a name such as "../x" or "/tmp/x" cannot place the files outside
// the root. Ordinary names are kept as they are.
std::string dataFolderName(std::string_view sceneName);

class Prefs {
 public:
  Prefs() = default;
  explicit Prefs(std::filesystem::path file);  // loads it when it exists

  void setInt(std::string_view key, int v) { set(key, v); }
  void setFloat(std::string_view key, float v) { set(key, v); }
  void setString(std::string_view key, std::string v) { set(key, std::move(v)); }
  int getInt(std::string_view key, int fallback = 0) const;
  float getFloat(std::string_view key, float fallback = 0) const;
  std::string getString(std::string_view key, std::string fallback = {}) const;
  bool hasKey(std::string_view key) const { return values_.find(key) != values_.end(); }
  void deleteKey(std::string_view key);
  void deleteAll();
  // Writes the file (atomically: a temporary file renamed over the old one). No-op without a file.
  bool save();
  bool dirty() const { return dirty_; }

 private:
  using Stored = std::variant<int, float, std::string>;
  void set(std::string_view key, Stored v);
  std::map<std::string, Stored, std::less<>> values_;
  std::filesystem::path file_;
  bool dirty_ = false;
};

}  // namespace korvel::engine
