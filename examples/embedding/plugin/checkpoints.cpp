// A plugin for fsmrun (and any program that loads plugins through korvel::runner): a component
// that marks a checkpoint and an action that reports the one on its object.
//
//   fsmrun run scene.json --plugin ./libcheckpoints.so

#include <string>

#include "korvel/engine/game_object.hpp"
#include "korvel/engine/reflection.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/fsm/action.hpp"
#include "korvel/fsm/param_traits.hpp"
#include "korvel/runner/plugin.hpp"

namespace {

class Checkpoint final : public korvel::engine::Component {
 public:
  int index = 0;
  std::string label;
  static void describe(korvel::engine::ComponentBuilder<Checkpoint>& b) {
    b.field("index", &Checkpoint::index);
    b.field("label", &Checkpoint::label);
  }
};

class PassCheckpoint final : public korvel::fsm::Action {
 public:
  korvel::fsm::FsmInt passed;
  korvel::fsm::FsmEvent missing;

  static void parameters(korvel::fsm::ParamBuilder<PassCheckpoint>& p) {
    p.param("passed", &PassCheckpoint::passed).variableOnly().tooltip("Receives the checkpoint's index");
    p.param("missing", &PassCheckpoint::missing).tooltip("Sent when the object has no checkpoint");
  }

  void onEnter() override {
    auto* checkpoint = owner().getComponent<Checkpoint>();
    if (!checkpoint) {
      fire(missing);
      finish();
      return;
    }
    passed.setValue(checkpoint->index);
    world().log.write(korvel::engine::LogLevel::Info,
                      "checkpoint " + std::to_string(checkpoint->index) + " (" + checkpoint->label + ") passed");
    finish();
  }
};

void registerCheckpoints(korvel::host::Catalogue& c) {
  c.component<Checkpoint>();
  c.actions.add<PassCheckpoint>("checkpoints");
}

}  // namespace

KORVEL_PLUGIN("checkpoints", registerCheckpoints)
