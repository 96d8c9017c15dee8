#pragma once
// What the state-machine benchmarks share: their every-frame action, a catalogue that knows it,
// and generated scene documents of n machines.

#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "korvel/fsm/fsm.hpp"

namespace korvel::bench {

class Tick final : public fsm::EveryFrameAction {
 public:
  static void parameters(fsm::ParamBuilder<Tick>& p) { p.param("everyFrame", &Tick::everyFrame); }
  long long n = 0;

 protected:
  void doWork() override { benchmark::DoNotOptimize(++n); }
};

// The runtime's types and the benchmark's action.
inline const fsm::Catalogue& benchCatalogue() {
  static const fsm::Catalogue& c = *[] {
    auto* made = new fsm::Catalogue;
    made->actions.add<Tick>("bench");
    return made;
  }();
  return c;
}

// Machines as a document describes them: variables, declared events, two states with
// transitions, an every-frame Tick and an every-frame BoolTest reading a variable. With
// `distinct`, every machine's label differs, so that no two machines have the same form.
inline nlohmann::json generatedScene(int n, bool distinct = false) {
  using nlohmann::json;
  json objects = json::array();
  for (int i = 0; i < n; ++i) {
    json fsm = {
        {"type", "Fsm"},
        {"name", "Bot"},
        {"variables", json::array({{{"name", "hp"}, {"type", "int"}, {"value", 100}},
                                   {{"name", "speed"}, {"type", "float"}, {"value", 1.5}},
                                   {{"name", "ready"}, {"type", "bool"}, {"value", true}},
                                   {{"name", "label"}, {"type", "string"}, {"value", distinct ? "bot" + std::to_string(i) : "bot"}}})},
        {"events", json::array({{{"name", "HIT"}, {"global", true}}})},
        {"startState", "Run"},
        {"states", json::array({{{"name", "Run"},
                                 {"actions", json::array({{{"type", "Tick"}, {"everyFrame", true}},
                                                          {{"type", "BoolTest"},
                                                           {"boolVariable", {{"var", "ready"}}},
                                                           {"everyFrame", true}}})},
                                 {"transitions", {{"HIT", "Hurt"}}}},
                                {{"name", "Hurt"},
                                 {"actions", json::array({{{"type", "Wait"}, {"time", 0.5}}})},
                                 {"transitions", {{"FINISHED", "Run"}}}}})}};
    objects.push_back({{"name", "Bot" + std::to_string(i)}, {"components", json::array({fsm})}});
  }
  return {{"name", "bench"}, {"objects", objects}};
}

}  // namespace korvel::bench
