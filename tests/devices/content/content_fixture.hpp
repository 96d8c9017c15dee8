#pragma once
// A content folder in a fresh temporary directory, with the assets the content tests load:
// a language table, a texture and a sprite, a material, a game-object template, a damaged PNG,
// and a bundle both as a folder and as a zip archive. Compiled once, in content_fixture.cpp.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace korvel::test {

class ContentFolder {
 public:
  ContentFolder();
  ~ContentFolder();
  ContentFolder(const ContentFolder&) = delete;
  ContentFolder& operator=(const ContentFolder&) = delete;

  const std::filesystem::path& root() const { return root_; }
  void write(const std::string& relative, const std::string& bytes) const;
  void catalog(const nlohmann::json& entries) const;  // catalog.json with these entries
  void zip(const std::string& relative, const std::map<std::string, std::string>& files) const;
  static std::string png(int width, int height, std::uint32_t rgba);

  // A scene whose object "Content" configures the service on this folder, then `objects`.
  std::string scene(const nlohmann::json& objects, double loadTime = 0,
                    const nlohmann::json& failures = nlohmann::json::array()) const;

 private:
  std::filesystem::path root_;
};

// One object "A" with one state machine (for test::Scene), as JSON.
nlohmann::json sceneMachineObject(const nlohmann::json& states, const nlohmann::json& variables = nlohmann::json::array());

}  // namespace korvel::test
