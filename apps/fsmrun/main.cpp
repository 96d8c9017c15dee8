// fsmrun: runs scene documents as simulated devices, checks them, lists the registered types,
// and draws state machines. The command line only: the work is korvel::runner's.

#include <CLI/CLI.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "../common/cli.hpp"
#include "korvel/emulator/title_file.hpp"
#include "korvel/engine/document.hpp"
#include "korvel/host/host.hpp"
#include "korvel/runner/check.hpp"
#include "korvel/runner/plugin.hpp"
#include "korvel/runner/record.hpp"
#include "korvel/runner/runner.hpp"
#include "korvel/runner/schema.hpp"
#include "korvel/runner/test_cases.hpp"
#include "korvel/version.hpp"

namespace {

// This program's own file, to run each test case with.
std::string selfPath(const char* argv0) {
  // With an error_code the lookup does not throw. If /proc cannot be read, argv[0] is made
  // absolute against the current folder instead.
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::absolute(argv0).string() : self.string();
}

// Writes to standard output when out is empty, otherwise to that file, and returns the program's
// exit code.
int writeSchema(const korvel::fsm::Catalogue& catalogue, const std::string& out) {
  // The text is complete before the file is opened. Opening truncates it, so a failure while
  // building the schema leaves an existing file as it was.
  const auto text = korvel::runner::documentSchema(catalogue).dump(1) + "\n";
  if (out.empty()) {
    std::cout << text;
    return korvel::cli::kOk;
  }
  std::ofstream f(out);
  // A failed open shows up in the first test. The flush pushes buffered text out now, so that a
  // full disk is noticed here and not lost in the destructor, which reports nothing.
  if (!(f << text) || !f.flush()) {
    std::cerr << "fsmrun: cannot write " << out << '\n';
    return korvel::cli::kFailed;
  }
  return korvel::cli::kOk;
}

}  // namespace

// Works in three stages: options are bound to variables, the parse fills them, and the one
// subcommand given is dispatched. What needs converting, such as level names and colours, is
// converted between the parse and the dispatch, and the chosen command's result becomes the exit
// code.
int main(int argc, char** argv) {
  using korvel::cli::number;
  CLI::App app{"fsmrun: run, check, list and draw state-machine scene documents", "fsmrun"};
  // Exactly one subcommand: none at all is a parse error and ends in parseFailed.
  app.require_subcommand(1);
  app.fallthrough();  // options of fsmrun itself (--color) may follow the subcommand
  app.set_version_flag("--version", korvel::versionLine("fsmrun"));

  // Filled by the run subcommand's options, but its log.color is set from --color and read for
  // check, test and error output too.
  korvel::runner::RunOptions run;
  auto* runCmd = app.add_subcommand("run", "run one device, or one per --device, in lockstep");
  // expected(1) takes a single scene here; further devices are named with --device.
  runCmd->add_option("scene", run.scenes, "scene document")->required()->expected(1);
  runCmd->add_option("--device", run.extraDevices, "another device's scene document");
  // The bound is a double, so the limit can be written 1e12; the last argument of number() refuses
  // fractions such as 10.5.
  runCmd->add_option("--frames", run.frames, "frames to run (default: until the game quits, at most 36000)")
      ->check(number(0, 1e12, true));
  runCmd->add_option("--fps", run.fps, "frames per simulated second")->check(number(1, 1000));
  runCmd->add_option("--title", run.titleFile, "title file of the in-process back-end service");
  runCmd->add_option("--db", run.dbFile,
                     "storage of the in-process back-end service: a file or a postgresql:// URL (default: memory)");
  runCmd->add_option("--backend", run.backendUrl, "use the HTTP back-end at this base URL");
  runCmd->add_option("--backend-timeout", run.backendTimeout,
                     "seconds an HTTP back-end call may take before it fails as Timeout (default 10; 0: no limit)")
      ->check(number(0, 86400));
  runCmd->add_option("--dump", run.dumpFile, "write the state machines' final states and variables here");
  runCmd->add_option("--data", run.dataRoot, "folder for the devices' persistent data (default .korvel-data)");
  runCmd->add_option("--net-latency", run.netLatencyFrames, "loopback network delay in frames (default 0)")
      ->check(number(0, 36000, true));
  runCmd->add_option("--coverage", run.coverageFile, "write the states entered and transitions taken here");
  runCmd->add_option("--screenshot", run.screenshots, "CAMERA_OBJECT@FRAME:FILE: a PNG of what that camera sees after that frame");
  // A share and not a percentage: 0.25 drops a quarter of the unreliable messages.
  runCmd->add_option("--net-loss", run.netLoss, "share of unreliable network messages dropped (default 0)")->check(number(0, 1));
  // The pointer is kept so that --inspect-wait, --inspect-exit and --break can require this
  // option; giving one of them without --inspect fails the parse.
  auto* inspect = runCmd->add_option("--inspect", run.inspectPort, "serve the live inspector on 127.0.0.1:PORT (0: any free port)")
                      ->check(number(0, 65535, true));
  runCmd->add_flag("--inspect-wait", run.inspectWait, "with --inspect: start paused")->needs(inspect);
  // Both flags ask the page to stop, whereas the runner's options say whether it stays, so they
  // are held here and inverted after the parse.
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
      ->check(number(100, 600000, true));
  runCmd->add_option("--record", run.recordFile, "write what reaches the run from outside its documents here, for replay");
  // Kept as text for the parse and turned into enum values afterwards. An empty failOn means that
  // the option was not given.
  std::string failOn, logLevel = "info", color = "auto";
  runCmd->add_option("--fail-on", failOn, "exit 3 when the run logs at this level or above: error or warning (default: never)")
      ->check(CLI::IsMember({"error", "warning"}));
  runCmd->add_option("--log-level", logLevel, "print log lines from this level up: info (default), warning or error")
      ->check(CLI::IsMember({"info", "warning", "error"}));
  runCmd->add_flag("--quiet,-q", run.log.quiet, "print no log lines (a strict run still counts them)");
  // Belongs to the program and not to run, because the choice also applies to check, test and
  // error messages.
  app.add_option("--color", color, "colour the levels: auto (on a terminal, unless NO_COLOR is set), always or never")
      ->check(CLI::IsMember({"auto", "always", "never"}));
  std::string replayFile;
  korvel::runner::ReplayOptions replayOptions;
  auto* replayCmd = app.add_subcommand("replay", "run a recorded run again from its recording, with no back-end and no network");
  replayCmd->add_option("recording", replayFile, "file written by run --record")->required();
  replayCmd->add_option("--dump", replayOptions.dumpFile, "write the state machines' final states and variables here");
  replayCmd->add_flag("--files-on-disk", replayOptions.filesOnDisk,
                      "read the documents from where the run named them, not from the recording (to try a changed document)");
  // Replay has an --inspect of its own, so its dependent options must require this pointer and not
  // the one from run.
  auto* replayInspect = replayCmd->add_option("--inspect", replayOptions.inspectPort, "serve the inspector on 127.0.0.1:PORT (0: any free port)")
                            ->check(number(0, 65535, true));
  replayCmd->add_flag("--inspect-wait", replayOptions.inspectWait, "with --inspect: start paused")->needs(replayInspect);
  replayCmd->add_flag("--inspect-exit", replayInspectExit, "with --inspect: stop serving the page when the replay ends")
      ->needs(replayInspect);
  replayCmd->add_flag("--realtime", replayOptions.realtime, "keep frames to the clock");
  replayCmd->add_option("--break", replayOptions.breakpoints, "with --inspect: pause there (as run's --break)")->needs(replayInspect);

  // Used by graph alone; run and check keep their documents in run.scenes and checkScenes.
  std::string scene;
  std::vector<std::string> checkScenes;
  std::string checkFormat = "text";
  auto* checkCmd = app.add_subcommand("check", "report document problems without running");
  checkCmd->add_option("scenes", checkScenes, "scene documents")->required();
  checkCmd->add_option("--format", checkFormat, "text (FILE:LINE:COLUMN: error: ...) or json")
      ->check(CLI::IsMember({"text", "json"}));
  bool asJson = false;
  auto* actionsCmd = app.add_subcommand("actions", "list every registered action and component type");
  actionsCmd->add_flag("--json", asJson, "as JSON");
  auto* graphCmd = app.add_subcommand("graph", "draw each state machine (Graphviz text, SVG or PNG)");
  graphCmd->add_option("scene", scene, "scene document")->required();
  // The parse limits the format to three names, which parseGraphFormat turns into a value at the
  // dispatch.
  std::string graphFormat = "dot", graphOut;
  graphCmd->add_option("--format", graphFormat, "dot (default), svg or png")->check(CLI::IsMember({"dot", "svg", "png"}));
  graphCmd->add_option("--out", graphOut, "write one file per state machine into this folder");

  // The parse fills in only part of this: program and color are set just before testCommand is
  // called.
  korvel::runner::TestOptions testOptions;
  auto* testCmd = app.add_subcommand("test", "run test-case files (or folders of *.case.json) and check what they expect");
  testCmd->add_option("cases", testOptions.paths, "case files or folders")->required();
  testCmd->add_option("-j,--jobs", testOptions.jobs, "cases to run at once (default 1)")->check(number(1, 256, true));
  testCmd->add_option("--junit", testOptions.junitFile, "write a JUnit XML report here");
  testCmd->add_option("--root", testOptions.root, "the cases' paths are relative to this folder (default: each case's own)");
  testCmd->add_flag("--replay", testOptions.replay, "record each run and check that it replays to the same lines and dump");
  testCmd->add_option("--timeout", testOptions.timeoutSeconds, "seconds a case may run (default 300)")->check(number(0.1, 86400));

  std::string schemaOut;
  auto* schemaCmd = app.add_subcommand("schema", "write the JSON Schema of scene documents (for editors and validators)");
  schemaCmd->add_option("--out", schemaOut, "write it to this file (default: standard output)");

  std::vector<std::string> coverageFiles;
  // Optional, so that no limit given stays distinct from --min 0. The value is a percentage from 0
  // to 100, unlike the 0 to 1 of --net-loss.
  std::optional<double> coverageMin;
  std::string coverageSvg;
  auto* coverageCmd = app.add_subcommand("coverage", "merge coverage files of runs, print a table and draw the machines");
  coverageCmd->add_option("files", coverageFiles, "coverage files written by run --coverage")->required();
  coverageCmd->add_option("--min", coverageMin, "exit 1 when less than this share (percent) is covered")->check(number(0, 100));
  coverageCmd->add_option("--svg", coverageSvg, "write each machine as a Graphviz graph into this folder");

  // Every command sees the plugins' types: those of KORVEL_PLUGINS, then those named here.
  std::vector<std::string> plugins = korvel::runner::pluginsFromEnvironment();
  // The commands can share one vector because a single subcommand runs per call. The test command
  // is not in this list and so refuses --plugin.
  for (auto* cmd : {runCmd, replayCmd, checkCmd, actionsCmd, graphCmd, coverageCmd, schemaCmd})
    cmd->add_option("--plugin", plugins, "load a plugin's types from this shared library (repeatable)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return korvel::cli::parseFailed(app, e, argc, argv);
  }
  // Anything but error and warning gives Info. That is sound because IsMember has already limited
  // what the two options accept.
  const auto levelNamed = [](const std::string& name) {
    return name == "error" ? korvel::engine::LogLevel::Error
           : name == "warning" ? korvel::engine::LogLevel::Warning
                               : korvel::engine::LogLevel::Info;
  };
  run.log.level = levelNamed(logLevel);
  // Assigned only when --fail-on was given. Otherwise levelNamed would fall through to Info and
  // set a threshold nobody asked for.
  if (!failOn.empty()) run.log.failOn = levelNamed(failOn);
  run.log.color = color == "always" ? korvel::runner::ColorMode::Always
                  : color == "never" ? korvel::runner::ColorMode::Never
                                     : korvel::runner::ColorMode::Auto;
  // The number is the descriptor the text goes to: 2 for standard error here, 1 for standard
  // output below. They are asked about separately because one may be a terminal while the other is
  // redirected.
  const bool colorErrors = korvel::runner::useColor(run.log.color, 2);
  // Declared outside the try block because a handler cannot reach the block's own variables, and
  // the one for DocumentError needs this catalogue.
  korvel::runner::Runner runner;  // before the commands: a document error is reported with its types
  // The page outlives the run, so that what it ended on can be read at leisure.
  run.inspectStay = run.inspectPort >= 0 && !inspectExit;
  // Port 0 asks for any free port and so counts as serving, hence >= 0. With --inspect 0 the page
  // stays after the replay; adding --inspect-exit makes this false.
  replayOptions.inspectStay = replayOptions.inspectPort >= 0 && !replayInspectExit;
  try {
    // Comes before the dispatch so that the catalogue is complete when check, schema or any other
    // command reads it. A plugin that fails to load ends the program before a command has started.
    for (auto& plugin : plugins) runner.loadPlugin(plugin);
    // A subcommand converts to true when it was given on the command line. As exactly one is
    // required, the order of these tests does not matter.
    if (*runCmd) return runner.run(run);
    if (*replayCmd) return runner.replay(replayFile, replayOptions);
    // Findings go to standard output, so colour is decided for descriptor 1 and not taken from
    // colorErrors.
    if (*checkCmd)
      return korvel::runner::check(runner.catalogue(), checkScenes,
                                   checkFormat == "json" ? korvel::runner::DiagnosticFormat::Json
                                                         : korvel::runner::DiagnosticFormat::Text,
                                   std::cout, korvel::runner::useColor(run.log.color, 1));
    if (*actionsCmd) return runner.actions(asJson, std::cout);
    if (*graphCmd) return runner.graph(scene, korvel::runner::parseGraphFormat(graphFormat), graphOut);
    if (*testCmd) {
      // The test command runs each case with this program's own file, so it needs a path that does
      // not depend on how the program was called.
      testOptions.program = selfPath(argv[0]);
      testOptions.color = korvel::runner::useColor(run.log.color, 1);
      return korvel::runner::testCommand(testOptions, std::cout, std::cerr);
    }
    if (*schemaCmd) return writeSchema(runner.catalogue(), schemaOut);
    // coverageMin is passed on as an optional, leaving it to the runner to tell no limit from a
    // limit of 0.
    if (*coverageCmd) return runner.coverage(coverageFiles, coverageMin, coverageSvg);
  } catch (const korvel::engine::DocumentError& e) {
    // Goes to standard error as text, and uses the runner's catalogue with whatever plugin types
    // were loaded by then.
    korvel::runner::reportDocumentError(e, runner.catalogue(), korvel::runner::DiagnosticFormat::Text, std::cerr,
                                        colorErrors);
    // 2 tells a calling script that the input has to change, as opposed to the 1 returned for
    // failures at run time.
    return korvel::cli::kBadInput;
  } catch (const korvel::runner::PluginError& e) {
    std::cerr << "fsmrun: " << e.what() << '\n';
    return korvel::cli::kBadInput;
  } catch (const korvel::emulator::TitleFileError& e) {  // bad input too: the title file's place is named
    std::cerr << "fsmrun: " << e.what() << '\n';
    return korvel::cli::kBadInput;
  } catch (const std::exception& e) {
    // Takes what the handlers above did not. It has to stand last, since handlers are tried in
    // order and this one would catch the exceptions derived from std::exception first.
    std::cerr << "fsmrun: " << e.what() << '\n';
    return korvel::cli::kFailed;
  }
  // Not reached while each subcommand has its test above. For one added without a test, this
  // reports failure, where falling off the end of main would return 0.
  return korvel::cli::kFailed;
}
