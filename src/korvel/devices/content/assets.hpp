#pragma once
// Engine assets that content loads produce besides materials and textures: text assets,
// sprites (a texture with a name) and opened asset bundles.

#include <memory>
#include <string>

#include "korvel/engine/object.hpp"

namespace korvel::devices {

class TextAsset final : public engine::Object {
 public:
  TextAsset(std::string name = {}, std::string text = {}) : name(std::move(name)), text(std::move(text)) {}
  std::string className() const override { return "TextAsset"; }
  std::string objectName() const override { return name; }
  std::string name;
  std::string text;
};

class Sprite final : public engine::Object {
 public:
  Sprite(std::string name = {}, std::shared_ptr<engine::Texture> texture = {})
      : name(std::move(name)), texture(std::move(texture)) {}
  std::string className() const override { return "Sprite"; }
  std::string objectName() const override { return name; }
  std::string name;
  std::shared_ptr<engine::Texture> texture;
};

}  // namespace korvel::devices
