#include "korvel/runner/record.hpp"

#include <cstdlib>
#include <fstream>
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
#include "korvel/engine/world.hpp"
#include "korvel/host/host.hpp"
#include "korvel/runner/plugin.hpp"

namespace korvel::runner {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kVersion = 1;
// A device's stored data goes into the recording whole; a folder this large is not a device's.
constexpr std::uintmax_t kMaxDataBytes = 64u << 20;

std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

// Every file of a data folder, by its path inside it.
json snapshot(const fs::path& root) {
  json files = json::object();
  std::error_code ec;
  if (root.empty() || !fs::is_directory(root, ec)) return files;
  std::uintmax_t total = 0;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    total += it->file_size(ec);
    if (total > kMaxDataBytes) throw std::runtime_error("the data folder " + root.string() + " is too large to record");
    files[fs::relative(it->path(), root).generic_string()] = engine::toBase64(readBytes(it->path()));
  }
  if (ec) throw std::runtime_error("cannot read the data folder " + root.string() + ": " + ec.message());
  return files;
}

void restore(const json& files, const fs::path& root) {
  fs::create_directories(root);
  for (auto& [name, bytes] : files.items()) {
    // Only plain paths inside the folder: a recording is a file from elsewhere.
    const fs::path relative = fs::path(name).lexically_normal();
    if (relative.empty() || relative.is_absolute() || *relative.begin() == "..")
      throw std::runtime_error("the recording names a data file outside its folder: " + name);
    const fs::path path = root / relative;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    const auto content = engine::fromBase64(bytes.get<std::string>());
    if (!(out << content) || !out.flush()) throw std::runtime_error("cannot write " + path.string());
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
  return r;
}

std::unique_ptr<RunRecording> RunRecording::replay(const json& j, RunOptions& options) {
  if (!j.is_object() || j.value("version", 0) != kVersion)
    throw std::runtime_error("not a run recording of version " + std::to_string(kVersion));
  if (!j.contains("run") || !j["run"].is_object() || !j.contains("devices") || !j["devices"].is_array() ||
      j["devices"].empty())
    throw std::runtime_error("the recording lacks its run settings or its devices");
  std::unique_ptr<RunRecording> r(new RunRecording());
  r->mode_ = engine::Recorder::Mode::Replay;
  r->settings_ = j["run"];
  try {
    options.fps = r->settings_.at("fps").get<float>();
    options.frames = r->settings_.at("frames").get<long long>();
    for (auto& d : j["devices"]) {
      Device device;
      device.document = d.at("document").get<std::string>();
      device.digest = d.at("digest").get<std::string>();
      device.data = d.value("data", json::object());
      if (!device.data.is_object()) throw std::runtime_error("a device's data is not an object");
      device.tape = std::make_shared<engine::Recording>(engine::Recording::fromJson(d.at("recording")));
      (r->devices_.empty() ? options.scenes : options.extraDevices).push_back(device.document);
      r->devices_.push_back(std::move(device));
    }
  } catch (const json::exception& e) {
    throw std::runtime_error(std::string("the recording is malformed: ") + e.what());
  }
  if (!(options.fps >= 1 && options.fps <= 1000)) throw std::runtime_error("the recording's frame rate is out of range");
  char pattern[] = "/tmp/korvel-replay-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a scratch folder for the replay");
  r->scratch_ = pattern;
  options.dataRoot = (r->scratch_ / "data").string();
  // Lines that name a data folder name this one: say which it is.
  std::cerr << "fsmrun: the devices' stored data is replayed in " << options.dataRoot << std::endl;
  return r;
}

void RunRecording::prepare(std::size_t index, const std::string& file, engine::WorldOptions& options) {
  const auto digest = engine::sha256Hex(readBytes(file));
  if (mode_ == engine::Recorder::Mode::Record) {
    Device d;
    d.document = file;
    d.name = options.device.sceneName;
    d.digest = digest;
    d.data = snapshot(options.device.dataPath);
    devices_.push_back(std::move(d));
    return;
  }
  auto& d = devices_.at(index);
  if (d.digest != digest)
    std::cerr << "fsmrun: " << file << " has changed since it was recorded; the replay stops where it leaves the recording"
              << std::endl;
  // Each device starts from the data it had then, in a folder of its own: the replay must not
  // touch the devices' real data.
  options.device.dataPath = scratch_ / "data" / engine::dataFolderName(options.device.sceneName);
  restore(d.data, options.device.dataPath);
}

void RunRecording::attach(std::size_t index, engine::World& world) {
  auto& d = devices_.at(index);
  auto& recorder = world.state<engine::Recorder>();
  recorder.start(mode_, d.tape);
  d.recorder = &recorder;
}

void RunRecording::checkFailed() const {
  for (auto& d : devices_)
    if (d.recorder && !d.recorder->failure().empty()) throw engine::ReplayMismatch(d.recorder->failure());
}

bool RunRecording::finish() {
  finished_ = true;
  if (mode_ == engine::Recorder::Mode::Replay) {
    for (std::size_t i = 0; i < devices_.size(); ++i) checkAllSent(*devices_[i].tape, i);
    return true;
  }
  json devices = json::array();
  for (auto& d : devices_)
    devices.push_back({{"name", d.name},
                       {"document", d.document},
                       {"digest", d.digest},
                       {"data", d.data},
                       {"recording", d.tape->toJson()}});
  const json out{{"version", kVersion}, {"run", settings_}, {"devices", std::move(devices)}};
  const std::string text = out.dump() + '\n';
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

int replay(const host::Catalogue& catalogue, const std::string& file, const std::string& dumpFile) {
  json recording;
  {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file);
    recording = json::parse(in, nullptr, false);
    if (recording.is_discarded()) throw std::runtime_error(file + " is not JSON");
  }
  if (recording.is_object() && recording.contains("run") && recording["run"].is_object())
    requirePlugins(catalogue, recording["run"].value("plugins", json::array()));
  RunOptions options;
  std::shared_ptr<RunRecording> replaying = RunRecording::replay(recording, options);
  options.replay = replaying;
  options.dumpFile = dumpFile;
  return run(catalogue, options);
}

}  // namespace korvel::runner
