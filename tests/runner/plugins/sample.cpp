// A plugin as a game would write one: an action and a component of its own.

#include "korvel/engine/reflection.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/fsm/action.hpp"
#include "korvel/fsm/param_traits.hpp"
#include "korvel/runner/plugin.hpp"

namespace {

// Logs its text on entering the state and finishes in the same call, so it does not hold the state
// open. A scene that leaves the text out gets "ping".
class PluginPing final : public korvel::fsm::Action {
 public:
  korvel::fsm::FsmString text{"ping"};
  static void parameters(korvel::fsm::ParamBuilder<PluginPing>& p) { p.param("text", &PluginPing::text); }
  void onEnter() override {
    world().log.write(korvel::engine::LogLevel::Info, "plugin says " + text.value());
    finish();
  }
};

class PluginBeacon final : public korvel::engine::Component {
 public:
  std::string label;
  // This binding lets a scene set "label" and puts it in the type listing as { label: string }.
  static void describe(korvel::engine::ComponentBuilder<PluginBeacon>& b) { b.field("label", &PluginBeacon::label); }
};

void registerSample(korvel::host::Catalogue& c) {
  c.actions.add<PluginPing>("sample");
  c.component<PluginBeacon>();
}

}  // namespace

KORVEL_PLUGIN("sample", registerSample)
