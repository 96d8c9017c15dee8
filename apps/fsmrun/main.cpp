// fsmrun: runs scene documents as simulated devices, checks them, lists the registered types,
// and draws state machines. The command line only: the work is korvel::runner's.

#include <CLI/CLI.hpp>

#include <iostream>

#include "korvel/emulator/title_file.hpp"
#include "korvel/engine/document.hpp"
#include "korvel/runner/record.hpp"
#include "korvel/runner/runner.hpp"
#include "korvel/version.hpp"

int main(int argc, char** argv) {
  CLI::App app{"fsmrun: run, check, list and draw state-machine scene documents"};
  app.require_subcommand(1);
  app.set_version_flag("--version", korvel::versionLine("fsmrun"));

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
  bool inspectExit = false, replayInspectExit = false;
  runCmd->add_flag("--inspect-exit", inspectExit, "with --inspect: stop serving the page when the run ends")->needs(inspect);
  runCmd->add_flag("--realtime", run.realtime, "keep frames to the clock (with --inspect: the page's pace starts at game speed)");
  runCmd->add_option("--break", run.breakpoints,
                     "with --inspect: pause at state:NAME, event:NAME, var:NAME, var:NAME<10, call-error, log:warning, "
                     "log:error or net:KIND (MACHINE/NAME for one machine)")
      ->needs(inspect);
  runCmd->add_option("--relay", run.relay, "network through the relay at HOST:PORT, in real time");
  runCmd->add_option("--net-faults", run.netFaults, "simulated faults, e.g. latency=250,loss=0.25 (docs/relay.md)");
  runCmd->add_option("--relay-timeout", run.relayTimeoutMs, "milliseconds without an answer before the relay counts as lost (default 10000)")
      ->check(CLI::Range(100, 600000));
  runCmd->add_option("--record", run.recordFile, "write what reaches the run from outside its documents here, for replay");
  std::string replayFile;
  korvel::runner::ReplayOptions replayOptions;
  auto* replayCmd = app.add_subcommand("replay", "run a recorded run again from its recording, with no back-end and no network");
  replayCmd->add_option("recording", replayFile, "file written by run --record")->required();
  replayCmd->add_option("--dump", replayOptions.dumpFile, "write the state machines' final states and variables here");
  replayCmd->add_flag("--files-on-disk", replayOptions.filesOnDisk,
                      "read the documents from where the run named them, not from the recording (to try a changed document)");
  auto* replayInspect = replayCmd->add_option("--inspect", replayOptions.inspectPort, "serve the inspector on 127.0.0.1:PORT (0: any free port)")
                            ->check(CLI::Range(0, 65535));
  replayCmd->add_flag("--inspect-wait", replayOptions.inspectWait, "with --inspect: start paused")->needs(replayInspect);
  replayCmd->add_flag("--inspect-exit", replayInspectExit, "with --inspect: stop serving the page when the replay ends")
      ->needs(replayInspect);
  replayCmd->add_flag("--realtime", replayOptions.realtime, "keep frames to the clock");
  replayCmd->add_option("--break", replayOptions.breakpoints, "with --inspect: pause there (as run's --break)")->needs(replayInspect);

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
  try {
    const korvel::runner::Runner runner;
    // The page outlives the run, so that what it ended on can be read at leisure.
    run.inspectStay = run.inspectPort >= 0 && !inspectExit;
    replayOptions.inspectStay = replayOptions.inspectPort >= 0 && !replayInspectExit;
    if (*runCmd) return runner.run(run);
    if (*replayCmd) return runner.replay(replayFile, replayOptions);
    if (*checkCmd) return runner.check(scene, std::cout);
    if (*actionsCmd) return runner.actions(asJson, std::cout);
    if (*graphCmd) return runner.graph(scene, korvel::runner::parseGraphFormat(graphFormat), graphOut);
    if (*coverageCmd) return runner.coverage(coverageFiles, coverageMin, coverageSvg);
  } catch (const korvel::engine::DocumentError& e) {
    std::cerr << e.what() << '\n';
    return 2;
  } catch (const korvel::emulator::TitleFileError& e) {  // bad input too: the title file's place is named
    std::cerr << "fsmrun: " << e.what() << '\n';
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "fsmrun: " << e.what() << '\n';
    return 1;
  }
  return 1;
}
