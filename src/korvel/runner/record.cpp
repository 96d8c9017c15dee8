#include "korvel/runner/record.hpp"

#include "korvel/runner/inspect.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "korvel/backend/transport_recorded.hpp"
#include "korvel/devices/content/content_service.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/host/host.hpp"
#include "korvel/runner/plugin.hpp"

namespace korvel::runner {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kVersion = 2;
// A device's stored data goes into the recording whole; a folder this large is not a device's.
// The same bound holds for a content folder, and for any one file the run read.
constexpr std::uintmax_t kMaxDataBytes = 64u << 20;

std::string mib(std::uintmax_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// A regular file of at most `limit` bytes: a recording can name anything (/dev/zero).
std::string readBytes(const fs::path& path, std::uintmax_t limit = kMaxDataBytes) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) throw std::runtime_error("cannot read " + path.string() + ": it is not there");
  if (!fs::is_regular_file(status)) throw std::runtime_error("cannot read " + path.string() + ": not a regular file");
  const auto size = fs::file_size(path, ec);
  if (ec || size > limit) throw std::runtime_error("cannot read " + path.string() + ": larger than " + mib(limit));
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // One byte more than it said it holds: a file that grows meanwhile is still held to the bound.
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(size) + 1);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  for (char chunk[4096]; bytes.size() <= limit && in.read(chunk, sizeof chunk).gcount() > 0;)
    bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > limit) throw std::runtime_error("cannot read " + path.string() + ": larger than " + mib(limit));
  return bytes;
}

// Every regular file below `root` (none when it is not a folder), at most kMaxDataBytes in all.
void forEachFile(const fs::path& root, const std::function<void(const fs::path&, std::string)>& f) {
  std::error_code ec;
  if (root.empty() || !fs::is_directory(root, ec)) return;
  std::uintmax_t total = 0;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    total += it->file_size(ec);
    if (total > kMaxDataBytes)
      throw std::runtime_error("the folder " + root.string() + " is too large to record (more than " + mib(kMaxDataBytes) + ")");
    f(it->path(), readBytes(it->path()));
  }
  if (ec) throw std::runtime_error("cannot read the folder " + root.string() + ": " + ec.message());
}

// A data folder's files, by their path inside it.
json snapshot(const fs::path& root) {
  json files = json::object();
  forEachFile(root, [&](const fs::path& p, std::string bytes) {
    files[fs::relative(p, root).generic_string()] = engine::toBase64(bytes);
  });
  return files;
}

fs::path absoluteOf(const fs::path& p) { return fs::absolute(p).lexically_normal(); }

// The deepest folder that holds every one of `files`.
fs::path commonFolder(const std::map<fs::path, std::string>& files) {
  std::optional<fs::path> common;
  for (auto& [path, bytes] : files) {
    const fs::path folder = path.parent_path();
    if (!common) {
      common = folder;
      continue;
    }
    fs::path shared;
    for (auto a = common->begin(), b = folder.begin(); a != common->end() && b != folder.end() && *a == *b; ++a, ++b)
      shared /= *a;
    common = shared;
  }
  return common.value_or(fs::path("/"));
}

// A name from a recording, as a path that stays inside the folder it is put in.
fs::path plainInside(const fs::path& root, const std::string& name, std::string_view what) {
  const fs::path relative = fs::path(name).lexically_normal();
  if (name.empty() || relative.empty() || relative.is_absolute() || *relative.begin() == "..")
    throw std::runtime_error("the recording names " + std::string(what) + " outside its folder: " + name);
  return root / relative;
}

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  if (!(out << bytes) || !out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// Puts a recording's files (name -> base64) below `root`; only plain paths inside it.
void restore(const json& files, const fs::path& root, std::string_view what) {
  fs::create_directories(root);
  for (auto& [name, bytes] : files.items()) {
    if (!bytes.is_string()) throw std::runtime_error("the recording's " + std::string(what) + " " + name + " is not base64 text");
    writeFile(plainInside(root, name, what), engine::fromBase64(bytes.get<std::string>()));
  }
}

// Requests the replay must have made by its end: the outside answered them in the run.
void checkAllSent(const engine::Recording& tape, std::size_t device) {
  for (const char* channel : {backend::kSendChannel, "net.send"}) {
    if (const auto* next = tape.peek(channel)) {
      std::string what = channel == std::string(backend::kSendChannel)
                             ? "the request " + next->data.value("family", "") + "/" + next->data.value("operation", "")
                             : std::string("a network message");
      throw engine::ReplayMismatch("device " + std::to_string(device + 1) + ": the replay ended without " + what +
                                   " that the recording holds on frame " + std::to_string(next->frame) + " (" +
                                   std::to_string(tape.size(channel)) + " left)");
    }
  }
}

}  // namespace

RunRecording::~RunRecording() {
  // A run that stopped on an error is the one most worth replaying: keep what it recorded.
  if (mode_ == engine::Recorder::Mode::Record && !finished_) {
    try {
      finish();
    } catch (...) {
    }
  }
  if (!scratch_.empty()) {
    std::error_code ec;
    fs::remove_all(scratch_, ec);
  }
}

std::unique_ptr<RunRecording> RunRecording::record(const RunOptions& options) {
  std::unique_ptr<RunRecording> r(new RunRecording());
  r->mode_ = engine::Recorder::Mode::Record;
  r->file_ = options.recordFile;
  // Found out before the run rather than after it.
  const fs::path folder = fs::absolute(r->file_).parent_path();
  if (::access(folder.c_str(), W_OK) != 0)
    throw std::runtime_error("cannot write the recording " + r->file_ + ": " + std::strerror(errno));
  // What a run is made of besides its documents. The back-end's address is kept as its kind
  // only: an address may carry a login.
  r->settings_ = {{"fps", options.fps},
                  {"frames", options.frames},
                  {"seed", host::RunSettings{}.seed},
                  {"backend", options.backendUrl.empty() ? "in-process" : "http"},
                  {"network", options.relay.empty() ? "loopback" : "relay"},
                  {"netLatencyFrames", options.netLatencyFrames},
                  {"netLoss", options.netLoss},
                  {"netFaults", options.netFaults}};
  // A replay asks no back-end, but the title file says what the back-end answered from: it
  // travels with the recording, so that the run can be understood (and run again) elsewhere.
  if (!options.titleFile.empty()) {
    r->titleFile_ = absoluteOf(options.titleFile);
    r->files_[r->titleFile_] = readBytes(options.titleFile);
  }
  return r;
}

std::unique_ptr<RunRecording> RunRecording::replay(const json& j, RunOptions& options, bool filesOnDisk) {
  const int version = j.is_object() && j.contains("version") && j["version"].is_number_integer() ? j["version"].get<int>() : 0;
  if (version != 1 && version != kVersion)
    throw std::runtime_error("not a run recording of version 1 or " + std::to_string(kVersion) +
                             (version > kVersion ? " (it is of version " + std::to_string(version) +
                                                       ": replay it with the program that made it, or a later one)"
                                                 : ""));
  if (!j.contains("run") || !j["run"].is_object() || !j.contains("devices") || !j["devices"].is_array() ||
      j["devices"].empty())
    throw std::runtime_error("the recording lacks its run settings or its devices");
  // Version 1 did not hold its documents: those are where the run named them.
  filesOnDisk = filesOnDisk || version == 1;
  const json files = version == 1 ? json::object() : j.value("files", json());
  if (!files.is_object()) throw std::runtime_error("the recording lacks the files of its run");
  std::unique_ptr<RunRecording> r(new RunRecording());
  r->mode_ = engine::Recorder::Mode::Replay;
  r->filesOnDisk_ = filesOnDisk;
  r->settings_ = j["run"];
  try {
    options.fps = r->settings_.at("fps").get<float>();
    options.frames = engine::recordedInt(r->settings_, "frames", -1, kMaxFrames);
    if (j.contains("framesRun")) r->framesRun_ = engine::recordedInt(j, "framesRun", 0, kMaxFrames);
    for (auto& d : j["devices"]) {
      Device device;
      device.name = d.value("name", "");
      device.document = d.at("document").get<std::string>();
      device.digest = d.at("digest").get<std::string>();
      if (!filesOnDisk) {
        device.source = d.at("source").get<std::string>();
        if (!files.contains(device.source))
          throw std::runtime_error("the recording lacks the document " + device.document + " (" + device.source + ")");
      }
      device.data = d.value("data", json::object());
      if (!device.data.is_object()) throw std::runtime_error("a device's data is not an object");
      device.tape = std::make_shared<engine::Recording>(engine::Recording::fromJson(d.at("recording")));
      r->devices_.push_back(std::move(device));
    }
  } catch (const json::exception& e) {
    throw std::runtime_error(std::string("the recording is malformed: ") + e.what());
  }
  if (!(options.fps >= 1 && options.fps <= 1000)) throw std::runtime_error("the recording's frame rate is out of range");
  const std::string pattern = (fs::temp_directory_path() / "korvel-replay-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) throw std::runtime_error("cannot make a scratch folder for the replay");
  r->scratch_ = name.data();
  options.dataRoot = (r->scratch_ / "data").string();
  if (!filesOnDisk) {
    restore(files, r->scratch_ / "files", "a file");
    if (j.contains("workingFolder")) {
      if (!j["workingFolder"].is_string()) throw std::runtime_error("the recording's working folder is not a path");
      const auto folder = j["workingFolder"].get<std::string>();
      r->workingFolder_ = folder == "." ? r->scratch_ / "files" : plainInside(r->scratch_ / "files", folder, "its working folder");
      fs::create_directories(r->workingFolder_);
    }
  }
  for (auto& device : r->devices_) {
    // A relative name as the run was given it, read in the working folder's copy.
    fs::path document = filesOnDisk ? fs::path(device.document)
                        : !r->workingFolder_.empty() && fs::path(device.document).is_relative()
                            ? fs::path(device.document)
                            : r->scratch_ / "files" / device.source;
    if (!filesOnDisk && document.is_relative() &&
        absoluteOf(r->workingFolder_ / document) != absoluteOf(r->scratch_ / "files" / device.source))
      throw std::runtime_error("the recording's document " + device.document + " is not where its working folder puts it");
    if (filesOnDisk) {
      std::error_code ec;
      if (!fs::exists(document, ec) || !fs::is_regular_file(document, ec))
        throw std::runtime_error("the recording's document " + device.document + " is not there" +
                                 (version == 1 ? std::string(" (recordings of version 1 do not hold their documents: "
                                                             "replay it from the folder it was recorded in)")
                                               : std::string(" (replay without --files-on-disk to use the recording's copy)")));
      readBytes(document);  // its bound, before the loader reads it
    }
    (options.scenes.empty() ? options.scenes : options.extraDevices).push_back(document.string());
  }
  // Lines that name a data folder name this one: say which it is.
  std::cerr << "fsmrun: the devices' stored data is replayed in " << options.dataRoot << std::endl;
  return r;
}

void RunRecording::prepare(std::size_t index, const std::string& file, engine::WorldOptions& options) {
  auto bytes = readBytes(file);
  const auto digest = engine::sha256Hex(bytes);
  if (mode_ == engine::Recorder::Mode::Record) {
    Device d;
    d.document = file;
    d.name = options.device.sceneName;
    d.digest = digest;
    d.data = snapshot(options.device.dataPath);
    files_[absoluteOf(file)] = std::move(bytes);
    devices_.push_back(std::move(d));
    return;
  }
  auto& d = devices_.at(index);
  if (d.digest != digest) {
    if (!filesOnDisk_)
      throw std::runtime_error("the recording's copy of " + d.document + " does not match its digest: the recording is damaged");
    std::cerr << "fsmrun: " << file << " has changed since it was recorded; the replay stops where it leaves the recording"
              << std::endl;
  }
  // Each device starts from the data it had then, in a folder of its own: the replay must not
  // touch the devices' real data.
  options.device.dataPath = scratch_ / "data" / engine::dataFolderName(options.device.sceneName);
  restore(d.data, options.device.dataPath, "a data file");
}

void RunRecording::attach(std::size_t index, engine::World& world) {
  auto& d = devices_.at(index);
  auto& recorder = world.state<engine::Recorder>();
  recorder.start(mode_, d.tape);
  d.recorder = &recorder;
}

void RunRecording::loaded(std::size_t, engine::World& world) {
  if (mode_ != engine::Recorder::Mode::Record) return;
  // The documents' keyed content is read from its folder while the run goes: all of it travels.
  if (auto* content = world.findState<devices::ContentService>())
    forEachFile(content->settings().folder, [&](const fs::path& p, std::string bytes) { files_[absoluteOf(p)] = std::move(bytes); });
}

void RunRecording::applyEdits(std::size_t index, engine::World& world) {
  if (mode_ != engine::Recorder::Mode::Replay) return;
  auto& tape = *devices_.at(index).tape;
  const long long now = world.time.frameCount;
  while (const auto* next = tape.peek(kEditChannel)) {
    if (next->frame > now) break;
    if (next->frame < now)
      devices_[index].recorder->mismatch("frame " + std::to_string(now) + ": an edit the recording holds on frame " +
                                         std::to_string(next->frame) + " was never made");
    try {
      applyEdit(world, next->data);
    } catch (const std::exception& e) {
      devices_[index].recorder->mismatch("frame " + std::to_string(now) + ": the recorded edit " + next->data.dump() +
                                         " does not fit: " + e.what());
    }
    tape.pop(kEditChannel);
  }
}

void RunRecording::checkFailed() const {
  for (auto& d : devices_)
    if (d.recorder && !d.recorder->failure().empty()) throw engine::ReplayMismatch(d.recorder->failure());
}

bool RunRecording::finish() {
  finished_ = true;
  if (mode_ == engine::Recorder::Mode::Replay) {
    const bool cutShort = framesRun_ >= 0 && replayed_ >= 0 && replayed_ < framesRun_;
    if (!cutShort)
      for (std::size_t i = 0; i < devices_.size(); ++i) checkAllSent(*devices_[i].tape, i);
    return true;
  }
  // Files by their path below the folder that holds them all, so that a document's relative
  // names (its content folder) find the same files wherever the replay puts them.
  // Relative names are kept as the run was given them, and the working folder with them: the
  // replay runs in the same place of its copy, so that paths the documents see (a content
  // location) read as they did.
  auto all = files_;
  const bool relative = std::any_of(devices_.begin(), devices_.end(), [](auto& d) { return fs::path(d.document).is_relative(); });
  const fs::path cwd = absoluteOf(fs::current_path()) / "";
  if (relative) all[cwd] = {};
  const fs::path root = commonFolder(all);
  auto keyOf = [&](const fs::path& p) { return p.lexically_relative(root).generic_string(); };
  json files = json::object();
  for (auto& [path, bytes] : files_) files[keyOf(path)] = engine::toBase64(bytes);
  json devices = json::array();
  for (auto& d : devices_)
    devices.push_back({{"name", d.name},
                       {"document", d.document},
                       {"source", keyOf(absoluteOf(d.document))},
                       {"digest", d.digest},
                       {"data", d.data},
                       {"recording", d.tape->toJson()}});
  json out{{"version", kVersion}, {"run", settings_}, {"files", std::move(files)}, {"devices", std::move(devices)}};
  if (!titleFile_.empty()) out["titleFile"] = keyOf(titleFile_);
  if (framesRun_ >= 0) out["framesRun"] = framesRun_;
  if (relative) out["workingFolder"] = keyOf(cwd.parent_path());
  const std::string text = out.dump() + '\n';
  if (text.size() > kMaxRecordingBytes) {
    std::cerr << "fsmrun: cannot write " << file_ << ": the recording would be " << mib(text.size())
              << ", more than a replay reads (" << mib(kMaxRecordingBytes) << ")\n";
    return false;
  }
  // The answers hold session tickets as they came (a replay must hand them to the documents
  // unchanged): the file is for its owner alone, as the session was.
  const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && ::fchmod(fd, 0600) == 0;
  for (std::size_t at = 0; ok && at < text.size();) {
    const auto n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) at += static_cast<std::size_t>(n);
  }
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (!ok) std::cerr << "fsmrun: cannot write " << file_ << '\n';
  return ok;
}

int replay(const host::Catalogue& catalogue, const std::string& file, const ReplayOptions& replayOptions) {
  // The file is read whole: only a regular one, and only up to the bound.
  const json recording = json::parse(readBytes(file, kMaxRecordingBytes), nullptr, false);
  if (recording.is_discarded()) throw std::runtime_error(file + " is not JSON");
  if (recording.is_object() && recording.contains("run") && recording["run"].is_object())
    requirePlugins(catalogue, recording["run"].value("plugins", json::array()));
  const std::string dumpFile = replayOptions.dumpFile.empty() ? "" : fs::absolute(replayOptions.dumpFile).string();
  std::shared_ptr<Inspector> inspector;
  // Going back in time is replaying again from the start to the frame asked for: the replay
  // is deterministic, so the frame looks as it did when it was first reached.
  for (long long seekTo = -1;;) {
    RunOptions options;
    std::shared_ptr<RunRecording> replaying = RunRecording::replay(recording, options, replayOptions.filesOnDisk);
    options.replay = replaying;
    options.dumpFile = dumpFile;
    options.inspectPort = replayOptions.inspectPort;
    options.inspectWait = replayOptions.inspectWait;
    options.inspectStay = replayOptions.inspectStay;
    options.realtime = replayOptions.realtime;
    options.breakpoints = replayOptions.breakpoints;
    if (replayOptions.inspectPort >= 0 && !inspector)
      inspector = std::make_shared<Inspector>(Inspector::Options{.port = replayOptions.inspectPort,
                                                                 .startPaused = replayOptions.inspectWait,
                                                                 .fps = options.fps,
                                                                 .speed = replayOptions.realtime ? 1.0 : 0.0,
                                                                 .breakpoints = replayOptions.breakpoints,
                                                                 .timeline = true,
                                                                 .frames = replaying->framesRun()});
    options.inspector = inspector;
    if (seekTo >= 0) {
      inspector->beginSession(seekTo);
      options.quietUntilFrame = inspector->furthestFrame();  // the lines of frames seen already are out
    }
    // The documents' relative names resolve in the copy of the run's working folder, as they
    // did in the run; the caller's folder is back when the replay ends.
    struct Within {
      fs::path before;
      explicit Within(const fs::path& folder) {
        if (folder.empty()) return;
        before = fs::current_path();
        fs::current_path(folder);
      }
      ~Within() {
        std::error_code ec;
        if (!before.empty()) fs::current_path(before, ec);
      }
    } within(replaying->workingFolder());
    try {
      return run(catalogue, options);
    } catch (const Inspector::SeekBack& back) {
      seekTo = back.frame;
    }
  }
}

int replay(const host::Catalogue& catalogue, const std::string& file, const std::string& dumpFile) {
  return replay(catalogue, file, ReplayOptions{.dumpFile = dumpFile});
}

}  // namespace korvel::runner
