#pragma once
// A minimal animator: named layers, each with a current state, and int parameters. There is no
// controller graph and no playback; it keeps what scripts look up (layer names, the current
// state and its name hashes, parameters) and lets them switch states by name.
//
// Document form:
//   {"type": "Animator", "layers": [{"name": "Base Layer", "state": "Idle"}], "parameters": {"Speed": 0}}

#include <string>
#include <string_view>
#include <vector>

#include "korvel/engine/game_object.hpp"
#include "korvel/engine/reflection.hpp"

namespace korvel::engine {

struct AnimatorStateInfo {
  int fullPathHash = 0;   // StringToHash("LayerName.StateName")
  int shortNameHash = 0;  // StringToHash("StateName")
  std::string name;       // the state's own name
  // True when `stateName` names this state, by its own name or by its full path.
  bool IsName(std::string_view stateName) const;
};

class Animator final : public Component {
 public:
  struct Layer {
    std::string name;
    std::string state;
  };
  struct Parameter {
    std::string name;
    int nameHash = 0;
    int value = 0;
  };

  // The animator's name hash: CRC-32 (the IEEE polynomial, as in zlib) of the UTF-8 bytes of
  // `name`, its 32 bits read as a signed int. Stored data refers to states by these numbers,
  // so the function must never change.
  static int StringToHash(std::string_view name);

  // Set-up (documents, tests). Returns the new layer's index.
  int addLayer(std::string name, std::string state = {});
  // Declares an int parameter, or sets its value when it exists already.
  void addParameter(std::string name, int value = 0);

  int layerCount() const { return static_cast<int>(layers_.size()); }
  const std::vector<Layer>& layers() const { return layers_; }
  // Empty text for a layer index out of range.
  std::string GetLayerName(int layer) const;
  // All zero and empty for a layer index out of range.
  AnimatorStateInfo GetCurrentAnimatorStateInfo(int layer) const;
  // Makes `stateName` the current state of `layer`; false (and no change) when the layer does not exist.
  bool Play(const std::string& stateName, int layer = 0);

  const std::vector<Parameter>& parameters() const { return parameters_; }
  // False (and no change) when the animator has no such parameter.
  bool SetInteger(const std::string& name, int value);
  // 0 when the animator has no such parameter.
  int GetInteger(std::string_view name) const;

  std::string className() const override { return "Animator"; }
  void cloneInto(Component& copy) const override;
  static void describe(ComponentBuilder<Animator>& b);

 private:
  const Layer* layer(int index) const;
  Parameter* findParameter(std::string_view name);
  const Parameter* findParameter(std::string_view name) const;

  std::vector<Layer> layers_;
  std::vector<Parameter> parameters_;
};

}  // namespace korvel::engine
