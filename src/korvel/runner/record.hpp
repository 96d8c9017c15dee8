#pragma once
// Recording a run (`fsmrun run … --record FILE`) and replaying it (`fsmrun replay FILE`): the
// run's settings, the files it read (documents, content folders, the title file), and per device
// its stored data as the run found it and its engine::Recording, in one file that replays from
// any folder (docs/recording.md).

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvel/engine/recording.hpp"
#include "korvel/runner/run.hpp"

namespace korvel::engine {
class World;
struct WorldOptions;
}  // namespace korvel::engine

namespace korvel::runner {

// One run's side of recording or replaying, called by run() at a few points.
class RunRecording {
 public:
  // A run that writes `options.recordFile` when it ends.
  static std::unique_ptr<RunRecording> record(const RunOptions& options);
  // A replay of `recording` (a file's contents); fills `options` with the recorded run's
  // documents and settings. Throws std::runtime_error for a file that is not a recording.
  // `filesOnDisk`: read the documents from where the run named them instead of from the
  // recording (to try a changed document against it).
  static std::unique_ptr<RunRecording> replay(const nlohmann::json& recording, RunOptions& options,
                                              bool filesOnDisk = false);
  ~RunRecording();

  bool replaying() const { return mode_ == engine::Recorder::Mode::Replay; }
  // Recording: the plugins whose types the run can use (runner::pluginList), so that a replay
  // can ask for them.
  void notePlugins(nlohmann::json plugins) { settings_["plugins"] = std::move(plugins); }
  // Replaying: the copy of the run's working folder, where the documents' relative names
  // resolve; empty when they need none.
  const std::filesystem::path& workingFolder() const { return workingFolder_; }
  // Before device `index`'s World is made from `file`: notes (or, replaying, puts back) what
  // its data folder holds.
  void prepare(std::size_t index, const std::string& file, engine::WorldOptions& options);
  // After the World is made, before any platform attaches to it.
  void attach(std::size_t index, engine::World& world);
  // After its documents are loaded: recording, keeps the content folder they named.
  void loaded(std::size_t index, engine::World& world);
  // The frames the run went: recording, kept for a replay's timeline; replaying, a replay cut
  // short by its caller (fewer frames than the recorded run) is not asked for the rest.
  void ran(long long frames) { (mode_ == engine::Recorder::Mode::Record ? framesRun_ : replayed_) = frames; }
  // Replaying: the frames the recorded run went, -1 when the recording does not say.
  long long framesRun() const { return framesRun_; }
  // Replaying, before each frame: the edits the run's page made before this frame of device
  // `index` are made again.
  void applyEdits(std::size_t index, engine::World& world);
  // Throws the first mismatch of any device's replay, even one a callback caught.
  void checkFailed() const;
  // Recording: writes the file (a run that ends by an exception writes it when this goes).
  // False (with a message on standard error) when it cannot. Replaying: throws ReplayMismatch
  // for requests of the recording the replay never made.
  bool finish();

 private:
  RunRecording() = default;
  struct Device {
    std::string name, document, digest;
    std::string source;  // the document's key in files_
    nlohmann::json data = nlohmann::json::object();  // relative path -> base64 bytes
    std::shared_ptr<engine::Recording> tape = std::make_shared<engine::Recording>();
    engine::Recorder* recorder = nullptr;
  };
  engine::Recorder::Mode mode_ = engine::Recorder::Mode::Record;
  std::string file_;
  nlohmann::json settings_;
  std::vector<Device> devices_;
  // Recording: the files the run read, by their absolute path; their keys in the file are paths
  // below the folder that holds them all, so that relative names between them still resolve.
  std::map<std::filesystem::path, std::string> files_;
  std::string titleFile_;
  std::filesystem::path scratch_;  // replaying: the devices' data folders and the run's files
  std::filesystem::path workingFolder_;
  bool filesOnDisk_ = false;
  long long framesRun_ = -1;
  long long replayed_ = -1;
  bool finished_ = false;
};

struct ReplayOptions {
  std::string dumpFile;
  bool filesOnDisk = false;  // see RunRecording::replay
  int inspectPort = -1;      // these as RunOptions'
  bool inspectWait = false;
  bool inspectStay = false;
  bool realtime = false;
  std::vector<std::string> breakpoints;
};

// A recording file is read whole: larger than this is not one.
inline constexpr std::uintmax_t kMaxRecordingBytes = 512u << 20;

// `fsmrun replay FILE [--dump OUT]`. Exit codes as run()'s; a mismatch exits 1.
int replay(const host::Catalogue& catalogue, const std::string& file, const ReplayOptions& options);
int replay(const host::Catalogue& catalogue, const std::string& file, const std::string& dumpFile);

}  // namespace korvel::runner
