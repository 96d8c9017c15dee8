// fsmrun: runs scene documents as simulated devices, checks them, lists the registered types,
// and draws state machines.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>

#include "korvel/catalogue/catalogue.hpp"
#include "korvel/engine/reflection.hpp"
#include "korvel/fsm/fsm.hpp"
#include "korvel/fsm/loader.hpp"
#include "korvel/runner/coverage.hpp"
#include "korvel/runner/graph.hpp"
#include "korvel/runner/record.hpp"
#include "korvel/runner/run.hpp"

namespace {

using korvel::engine::DocumentError;
using nlohmann::json;

int listActions(const korvel::fsm::Catalogue& catalogue, bool asJson) {
  const auto& actions = catalogue.actions.all();
  const auto& components = catalogue.all();
  if (asJson) {
    json out{{"actions", json::array()}, {"components", json::array()}};
    for (auto& [name, type] : actions) {
      auto probe = type->create();
      json params = json::array();
      for (auto& p : type->params) {
        json e{{"name", p.name}, {"kind", p.kind()}, {"required", p.required}, {"default", p.toJson(probe.get())}};
        if (!p.objectType.empty()) e["objectType"] = p.objectType;
        if (p.variableOnly) e["variableOnly"] = true;
        params.push_back(std::move(e));
      }
      out["actions"].push_back({{"name", name}, {"parameters", std::move(params)}});
    }
    for (auto& [name, type] : components) {
      json fields = json::array();
      for (auto& f : type.fields) fields.push_back({{"name", f.name}, {"kind", f.kind}});
      out["components"].push_back({{"name", name}, {"fields", std::move(fields)}});
    }
    std::cout << out.dump(2) << '\n';
    return 0;
  }
  for (auto& [name, type] : actions) {
    std::cout << name << '(';
    for (std::size_t i = 0; i < type->params.size(); ++i)
      std::cout << (i ? ", " : "") << type->params[i].name << ": " << type->params[i].kind()
                << (type->params[i].required ? " (required)" : "");
    std::cout << ")\n";
  }
  for (auto& [name, type] : components) {
    std::cout << "component " << name << " {";
    for (std::size_t i = 0; i < type.fields.size(); ++i)
      std::cout << (i ? ", " : " ") << type.fields[i].name << ": " << type.fields[i].kind;
    std::cout << (type.fields.empty() ? "}\n" : " }\n");
  }
  return 0;
}

korvel::engine::WorldOptions deviceOptions(const korvel::fsm::Catalogue& catalogue, const korvel::fsm::SceneDocument& doc,
                                           const std::string& scene) {
  auto o = korvel::fsm::readDeviceOptions(doc, scene);
  o.types = &catalogue;
  return o;
}

int check(const korvel::fsm::Catalogue& catalogue, const std::string& scene) {
  auto doc = korvel::fsm::SceneDocument::read(scene);
  korvel::engine::World world(deviceOptions(catalogue, doc, scene));
  auto notes = korvel::fsm::loadScene(catalogue, world, doc, scene);
  for (auto& n : notes) std::cout << n << '\n';
  std::cout << scene << ": " << (notes.empty() ? "ok" : std::to_string(notes.size()) + " finding(s)") << '\n';
  return notes.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"fsmrun: run, check, list and draw state-machine scene documents"};
  app.require_subcommand(1);

  korvel::runner::RunOptions run;
  auto* runCmd = app.add_subcommand("run", "run one device, or one per --device, in lockstep");
  runCmd->add_option("scene", run.scenes, "scene document")->required()->expected(1);
  runCmd->add_option("--device", run.extraDevices, "another device's scene document");
  runCmd->add_option("--frames", run.frames, "frames to run (default: until the game quits, at most 36000)");
  runCmd->add_option("--fps", run.fps, "frames per simulated second")->check(CLI::Range(1.0, 1000.0));
  runCmd->add_option("--title", run.titleFile, "title file of the in-process back-end service");
  runCmd->add_option("--db", run.dbFile,
                     "storage of the in-process back-end service: a file or a postgresql:// URL (default: memory)");
  runCmd->add_option("--backend", run.backendUrl, "use the HTTP back-end at this base URL");
  runCmd->add_option("--backend-timeout", run.backendTimeout,
                     "seconds an HTTP back-end call may take before it fails as Timeout (default 10; 0: no limit)")
      ->check(CLI::NonNegativeNumber);
  runCmd->add_option("--dump", run.dumpFile, "write the state machines' final states and variables here");
  runCmd->add_option("--data", run.dataRoot, "folder for the devices' persistent data (default .korvel-data)");
  runCmd->add_option("--net-latency", run.netLatencyFrames, "loopback network delay in frames (default 0)")->check(CLI::NonNegativeNumber);
  runCmd->add_option("--coverage", run.coverageFile, "write the states entered and transitions taken here");
  runCmd->add_option("--screenshot", run.screenshots, "CAMERA_OBJECT@FRAME:FILE: a PNG of what that camera sees after that frame");
  runCmd->add_option("--net-loss", run.netLoss, "share of unreliable network messages dropped (default 0)")->check(CLI::Range(0.0, 1.0));
  auto* inspect = runCmd->add_option("--inspect", run.inspectPort, "serve the live inspector on 127.0.0.1:PORT (0: any free port)")->check(CLI::Range(0, 65535));
  runCmd->add_flag("--inspect-wait", run.inspectWait, "with --inspect: start paused")->needs(inspect);
  runCmd->add_option("--relay", run.relay, "network through the relay at HOST:PORT, in real time");
  runCmd->add_option("--net-faults", run.netFaults, "simulated faults, e.g. latency=250,loss=0.25 (docs/relay.md)");
  runCmd->add_option("--relay-timeout", run.relayTimeoutMs, "milliseconds without an answer before the relay counts as lost (default 10000)")
      ->check(CLI::Range(100, 600000));
  runCmd->add_option("--record", run.recordFile, "write what reaches the run from outside its documents here, for replay");
  std::string replayFile, replayDump;
  auto* replayCmd = app.add_subcommand("replay", "run a recorded run again from its recording, with no back-end and no network");
  replayCmd->add_option("recording", replayFile, "file written by run --record")->required();
  replayCmd->add_option("--dump", replayDump, "write the state machines' final states and variables here");

  std::string scene;
  auto* checkCmd = app.add_subcommand("check", "report document problems without running");
  checkCmd->add_option("scene", scene, "scene document")->required();
  bool asJson = false;
  auto* actionsCmd = app.add_subcommand("actions", "list every registered action and component type");
  actionsCmd->add_flag("--json", asJson, "as JSON");
  auto* graphCmd = app.add_subcommand("graph", "draw each state machine (Graphviz text, SVG or PNG)");
  graphCmd->add_option("scene", scene, "scene document")->required();
  std::string graphFormat = "dot", graphOut;
  graphCmd->add_option("--format", graphFormat, "dot (default), svg or png")->check(CLI::IsMember({"dot", "svg", "png"}));
  graphCmd->add_option("--out", graphOut, "write one file per state machine into this folder");

  std::vector<std::string> coverageFiles;
  std::optional<double> coverageMin;
  std::string coverageSvg;
  auto* coverageCmd = app.add_subcommand("coverage", "merge coverage files of runs, print a table and draw the machines");
  coverageCmd->add_option("files", coverageFiles, "coverage files written by run --coverage")->required();
  coverageCmd->add_option("--min", coverageMin, "exit 1 when less than this share (percent) is covered")
      ->check(CLI::Range(0.0, 100.0));
  coverageCmd->add_option("--svg", coverageSvg, "write each machine as a Graphviz graph into this folder");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 1;
  }
  korvel::host::Catalogue catalogue;
  korvel::registerAll(catalogue);
  try {
    if (*runCmd) return korvel::runner::run(catalogue, run);
    if (*replayCmd) return korvel::runner::replay(catalogue, replayFile, replayDump);
    if (*checkCmd) return check(catalogue, scene);
    if (*actionsCmd) return listActions(catalogue, asJson);
    if (*graphCmd) return korvel::runner::graphCommand(catalogue, scene, korvel::runner::parseGraphFormat(graphFormat), graphOut);
    if (*coverageCmd) return korvel::runner::coverage::command(catalogue, coverageFiles, coverageMin, coverageSvg);
  } catch (const DocumentError& e) {
    std::cerr << e.what() << '\n';
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "fsmrun: " << e.what() << '\n';
    return 1;
  }
  return 1;
}
