#pragma once
// Settings objects of the back-end action package. No run-time code reads them: the editor's
// panels and menus do. Their class-wide slots live per World (one device), never process-wide.

#include <memory>
#include <string>
#include <string_view>

#include "korvel/engine/object.hpp"

namespace korvel::engine {
class World;
}

namespace korvel::models {

// The textures of the editor's panels.
class TARQ_Images final : public engine::Object {
 public:
  std::string className() const override { return "TARQ_Images"; }
  std::shared_ptr<engine::Texture> header;
  std::shared_ptr<engine::Texture> settingsNormal;
  std::shared_ptr<engine::Texture> settingsSelected;
};

class TARQ_Manager final : public engine::Object {
 public:
  static constexpr std::string_view kVersion = "0.3.3.3";

  // The class-wide slots of one World. The version text is set when the class is first used.
  struct Shared {
    explicit Shared(engine::World&) : version(kVersion) {}
    std::string version;
    std::shared_ptr<TARQ_Images> images;
    std::string developerKey;
    std::string titleId;
    // Which of the editor's menus are open.
    bool showSettings = false;
    bool showEconomy = false;
    bool showLeaderboard = false;
    bool showContent = false;
  };

  // The slots of `world`, created on first use.
  static Shared& of(engine::World& world);

  std::string className() const override { return "TARQ_Manager"; }
};

}  // namespace korvel::models
