/*
 * Runs scene documents as devices, one World each, and steps them together frame by frame until
 * the frame limit is reached or all have quit. Options become host settings first and a recording
 * or replay may join, which has to be settled before the platforms are built from those settings.
 * Each document is then read, given a World, wired to the log, platforms, coverage and inspector,
 * and only then loaded. After the last frame the recording is closed, the dump and coverage files
 * are written, preferences are saved and the platforms end.
 */
#include "korvel/runner/run.hpp"

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "korvel/runner/coverage.hpp"
#include "korvel/runner/inspect.hpp"
#include "korvel/runner/plugin.hpp"
#include "korvel/runner/record.hpp"
#include "korvel/devices/recordings.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/fsm/fsm.hpp"
#include "korvel/fsm/diagnostics.hpp"
#include "korvel/fsm/loader.hpp"
#include "korvel/host/host.hpp"
#include "korvel/runner/screenshot.hpp"

namespace korvel::runner {

namespace {

using nlohmann::json;

// The World sits behind a pointer so that its address stays the same when the device list grows;
// the log sinks keep that raw address.
struct Device {
  std::string file;
  std::unique_ptr<engine::World> world;
};

// A stable identifier per scene name, so that a device keeps its account between runs.
std::string deviceIdFor(const std::string& name) {
  // Each byte is xored in before the multiplication, which wraps at 64 bits. Changing either
  // constant would give every scene without its own identifier a new one.
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
  char buf[24];
  // Padded with zeros to 16 hex digits, so the identifier has one length and fits the buffer with
  // its terminator.
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

json dumpDevice(const Device& d) {
  json fsms = json::array();
  for (auto* f : fsm::FsmSystem::of(*d.world).all()) {
    json vars = json::object();
    for (auto& v : f->variables()) vars[v->name] = engine::toJson(v->value(), v->enumInfo);
    json machine = {{"object", f->gameObject().path()}, {"name", f->name}, {"activeState", f->activeStateName()},
                    {"variables", std::move(vars)}};
    // The key is left out when the machine logged nothing, so a reader of the dump must not expect
    // it.
    if (!f->logLines().empty()) machine["log"] = f->logLines();
    fsms.push_back(std::move(machine));
  }
  // What the device's platform services recorded (purchases, adverts, analytics, intents …).
  return {{"name", d.world->device.sceneName}, {"fsms", std::move(fsms)},
          {"services", devices::recordings(*d.world)}};
}

}  // namespace

// The locals' order is also their lifetime: devices are declared after the platforms, inspector,
// printer and coverage collector, so the Worlds are destroyed before the things their sinks and
// attachments use.
int run(const host::Catalogue& catalogue, const RunOptions& options) {
  // Scenes come first, then extra devices; a file's place in this list is the device index that
  // recording and log lines use.
  std::vector<std::string> files = options.scenes;
  files.insert(files.end(), options.extraDevices.begin(), options.extraDevices.end());
  const bool several = files.size() > 1;

  host::RunSettings settings;
  settings.titleFile = options.titleFile;
  settings.dbFile = options.dbFile;
  settings.backendUrl = options.backendUrl;
  settings.backendTimeout = options.backendTimeout;
  settings.netLatencyFrames = options.netLatencyFrames;
  settings.netLoss = options.netLoss;
  settings.relay = options.relay;
  settings.netFaults = options.netFaults;
  settings.relayTimeoutMs = options.relayTimeoutMs;
  // A replay given by the caller wins over recordFile: nothing new is recorded while replaying.
  std::shared_ptr<RunRecording> recording = options.replay;
  if (!recording && !options.recordFile.empty()) {
    recording = RunRecording::record(options);
    recording->notePlugins(pluginList(catalogue));
  }
  settings.replay = recording && recording->replaying();
  // Against a relay or an HTTP back-end the other side lives in real time: frames keep to the
  // clock (unthrottled, the frame budget could run out before an answer can arrive on a busy
  // machine), and lines go out as they are written, for whoever watches them.
  const bool clocked = !options.relay.empty() || !options.backendUrl.empty();
  // Asked for, with the inspector, the inspector keeps the pace, which the page can change.
  const bool realTime = clocked || (options.realtime && options.inspectPort < 0);
  const bool flushLines = realTime || options.realtime;
  host::Run platforms(catalogue, settings);
  Screenshots shots(options.screenshots);

  std::shared_ptr<Inspector> inspector = options.inspector;
  if (!inspector && options.inspectPort >= 0)
    inspector = std::make_shared<Inspector>(Inspector::Options{.port = options.inspectPort,
                                                               .startPaused = options.inspectWait,
                                                               .fps = options.fps,
                                                               .speed = options.realtime && !clocked ? 1.0 : 0.0,
                                                               .breakpoints = options.breakpoints});
  else if (!inspector && !options.breakpoints.empty())
    throw std::invalid_argument("breakpoints pause the run for the inspector: add --inspect");

  LogPrinter printer(options.log, std::cout, useColor(options.log.color, 1));
  std::optional<coverage::Collector> watch;  // outlives the devices it watches
  if (!options.coverageFile.empty()) watch.emplace();
  std::vector<Device> devices;
  for (auto& file : files) {
    // Read once; the device options and the scene below both come from this one copy.
    auto doc = fsm::SceneDocument::read(file);
    auto opts = fsm::readDeviceOptions(doc, file);
    opts.fps = options.fps;
    opts.types = &catalogue;
    if (opts.device.uniqueIdentifier.empty()) opts.device.uniqueIdentifier = deviceIdFor(opts.device.sceneName);
    if (opts.device.dataPath.empty() && !options.dataRoot.empty())
      opts.device.dataPath = std::filesystem::path(options.dataRoot) / engine::dataFolderName(opts.device.sceneName);
    // Comes after the defaults above and before the World takes the options, since prepare may
    // still change them. The device is not in the list yet, so devices.size() is its index.
    if (recording) recording->prepare(devices.size(), file, opts);
    auto world = std::make_unique<engine::World>(std::move(opts));
    if (recording) recording->attach(devices.size(), *world);
    const std::string prefix = several ? world->device.sceneName + " " : "";
    world->log.keepEntries(false);
    world->log.setSink([prefix, in = inspector.get(), index = devices.size(), flushLines, w = world.get(),
                        quiet = options.quietUntilFrame, &printer](const engine::LogEntry& e) {
      // With quietUntilFrame 100, a line of frame 99 is not printed and one of frame 100 is. The
      // inspector gets both, so its page misses nothing.
      if (w->time.frameCount >= quiet) {
        printer.print(prefix, e);
        if (flushLines) std::cout.flush();
      }
      if (in) in->onLog(index, e);
    });
    world->log.setFaultSink([&printer, w = world.get(), quiet = options.quietUntilFrame](const engine::LogEntry& e) {
      if (w->time.frameCount >= quiet) printer.count(e.level, e.text);
    });
    platforms.attach(*world);
    if (watch) watch->attach(*world, file);
    if (inspector) inspector->addDevice(*world, file);
    // Findings (unset required parameters, editor checks) are the document's warnings; a replay
    // that starts again has said them already.
    for (const auto& d : fsm::diagnoseFindings(fsm::loadScene(catalogue, *world, doc, file), catalogue)) {
      if (options.quietUntilFrame > 0) break;
      if (!options.log.quiet && options.log.level <= engine::LogLevel::Warning)
        std::cerr << fsm::format(d, useColor(options.log.color, 2)) << '\n';
      // Counted even when the log options keep the text from being printed.
      printer.count(engine::LogLevel::Warning, d.message);
    }
    if (recording) recording->loaded(devices.size(), *world);
    devices.push_back({file, std::move(world)});
  }

  std::vector<engine::World*> worlds;
  for (auto& d : devices) worlds.push_back(d.world.get());
  if (inspector) {
    // An inspector handed over from an earlier run already has its port, and its address is not
    // announced again.
    const bool first = inspector->port() == 0;
    inspector->start();
    if (first) std::cerr << "fsmrun: inspector at " << inspector->url() << std::endl;
  }

  // Zero runs no frame at all. A negative count falls back to kMaxFrames: 36000 frames, ten
  // minutes of game time at 60 fps.
  const long long frames = options.frames >= 0 ? options.frames : kMaxFrames;
  const auto started = std::chrono::steady_clock::now();
  long long framesDone = 0;
  for (long long frame = 0; frame < frames; ++frame) {
    // Each deadline is measured from the start and not from the last frame, so delays do not add
    // up: at 60 fps frame 90 is due after 1.5 s, and a late frame does not sleep.
    if (realTime)
      std::this_thread::sleep_until(started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(frame / options.fps)));
    if (inspector) inspector->beforeFrame(frame);
    if (recording)
      for (std::size_t i = 0; i < devices.size(); ++i) recording->applyEdits(i, *devices[i].world);
    bool anyRunning = false;
    for (auto& d : devices) {
      // A device that has quit is left as it is while the others go on.
      if (d.world->quitRequested()) continue;
      d.world->step();
      anyRunning = true;
    }
    if (recording) recording->checkFailed();
    // Reached when every device had quit before this frame, or when there are none; the frame is
    // then not counted.
    if (!anyRunning) break;
    framesDone = frame + 1;
    shots.afterFrame(worlds, frame + 1);
    if (inspector) inspector->afterFrame(frame + 1);
    // The frame in which the last device quits does count, and the loop ends without waiting for
    // another.
    bool allQuit = true;
    for (auto& d : devices) allQuit = allQuit && d.world->quitRequested();
    if (allQuit) break;
  }
  std::cout.flush();
  if (inspector && !options.inspectStay) inspector->finish();
  // Must precede finish(), which needs the frame count to know how much of a recording a shortened
  // replay was meant to cover.
  if (recording) recording->ran(framesDone);
  if (recording && !recording->finish()) return 1;

  if (!options.dumpFile.empty()) {
    json out{{"devices", json::array()}};
    for (auto& d : devices) out["devices"].push_back(dumpDevice(d));
    std::ofstream f(options.dumpFile);
    if (!f) {
      std::cerr << "fsmrun: cannot write " << options.dumpFile << '\n';
      return 1;
    }
    f << out.dump(2) << '\n';
  }
  if (watch) {
    std::ofstream f(options.coverageFile);
    // Flushed inside the condition, because a full disk may show only when the buffer is written
    // out.
    if (!(f << watch->finish().toJson().dump(1) << '\n') || !f.flush()) {
      std::cerr << "fsmrun: cannot write " << options.coverageFile << '\n';
      return 1;
    }
  }
  for (auto& d : devices) d.world->prefs.save();
  platforms.end();
  // The result is kept for later, so a failed screenshot does not stop the inspector from staying
  // open below.
  const bool shotsOk = shots.finish();
  // Everything is written: the page can stay as long as its user likes.
  if (inspector && options.inspectStay) {
    std::cerr << "fsmrun: the run ended; the inspector stays at " << inspector->url() << " until the page closes it or Ctrl-C"
              << std::endl;
    inspector->finish(true);
  }
  if (!shotsOk) return 1;
  return printer.strictExit(std::cerr);
}

}  // namespace korvel::runner
