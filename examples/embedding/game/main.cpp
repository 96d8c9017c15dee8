// A game's own program with Korvel inside: it registers an action of its own beside Korvel's,
// loads a scene, and steps the World from its own loop against the embedded back-end service
// (in memory) and the loopback network, printing what the scene logs.
//
//   racing_game [SCENE]     (default: the scene.json beside this file)

#include <algorithm>
#include <iostream>
#include <string>
#include <variant>

#include "korvel/catalogue/catalogue.hpp"
#include "korvel/engine/document.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/fsm/action.hpp"
#include "korvel/fsm/loader.hpp"
#include "korvel/fsm/param_traits.hpp"
#include "korvel/host/host.hpp"
#include "korvel/version.hpp"

namespace {

// The game's action: the best of the lap times it is given.
class BestLap final : public korvel::fsm::Action {
 public:
  korvel::fsm::FsmArray laps{korvel::engine::VarType::Float};
  korvel::fsm::FsmFloat best;

  static void parameters(korvel::fsm::ParamBuilder<BestLap>& p) {
    p.param("laps", &BestLap::laps).tooltip("Lap times, in seconds");
    p.param("best", &BestLap::best).variableOnly().tooltip("Receives the shortest");
  }

  void onEnter() override {
    float shortest = 0;
    bool any = false;
    for (auto& lap : laps.value().items)
      if (auto* t = std::get_if<float>(&lap)) {
        shortest = any ? std::min(shortest, *t) : *t;
        any = true;
      }
    best.setValue(shortest);
    finish();
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string scene = argc > 1 ? argv[1] : RACING_GAME_SCENE;
  std::cout << "racing game on " << korvel::versionLine("Korvel") << '\n';

  korvel::host::Catalogue catalogue;
  korvel::registerAll(catalogue);
  catalogue.actions.add<BestLap>("game");

  try {
    const auto document = korvel::fsm::readDocument(scene);
    auto options = korvel::fsm::readDeviceOptions(document, scene);
    options.types = &catalogue;
    // The platforms of this run: default settings are the in-process back-end, in memory, and
    // the loopback network.
    korvel::host::Run platforms(catalogue, korvel::host::RunSettings{});
    korvel::engine::World world(std::move(options));
    world.log.setSink([](const korvel::engine::LogEntry& e) {
      std::cout << korvel::engine::logLevelName(e.level) << ": " << e.text << '\n';
    });
    platforms.attach(world);
    for (auto& finding : korvel::fsm::loadScene(catalogue, world, document, scene)) std::cerr << finding << '\n';

    int frames = 0;
    while (!world.quitRequested() && frames < 600) {
      world.step();  // the game's own loop would render and read input here
      ++frames;
    }
    platforms.end();
    std::cout << "the scene quit after " << frames << " frames\n";
    return world.quitRequested() ? 0 : 1;
  } catch (const korvel::engine::DocumentError& e) {
    std::cerr << e.what() << '\n';
    return 2;
  }
}
