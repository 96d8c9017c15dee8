#pragma once
// Base of everything an object variable can carry: scene objects, components, model holders,
// materials and textures. Objects are shared: a variable that refers to one keeps it alive.

#include <memory>
#include <cstdint>
#include <string>
#include <vector>

namespace korvel::engine {

class Object : public std::enable_shared_from_this<Object> {
 public:
  virtual ~Object() = default;
  // The class name as documents and listings show it, e.g. "KorvelAssets.ClientModels.ItemInstance".
  virtual std::string className() const = 0;
  virtual std::string objectName() const { return className(); }
  // What the object carries, as compact JSON (a record holder: its record as the wire writes
  // it), for tools that show values; empty when it carries nothing to show.
  virtual std::string fieldsJson() const { return {}; }
  // False once the engine has destroyed the object; references to it then compare as empty.
  bool alive() const { return alive_; }
  void markDestroyed() { alive_ = false; }

 private:
  bool alive_ = true;
};

using ObjectRef = std::shared_ptr<Object>;

// Plain engine assets that documents can name; they carry a name and nothing the runtime reads.
class Material final : public Object {
 public:
  explicit Material(std::string name = {}) : name(std::move(name)) {}
  std::string className() const override { return "Material"; }
  std::string objectName() const override { return name; }
  std::string name;
};

class Texture final : public Object {
 public:
  Texture(std::string name = {}, int width = 0, int height = 0) : name(std::move(name)), width(width), height(height) {}
  std::string className() const override { return "Texture2D"; }
  std::string objectName() const override { return name; }
  std::string name;
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;  // RGBA8, row-major; empty unless something painted it
};

}  // namespace korvel::engine
