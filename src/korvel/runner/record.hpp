#pragma once
// Recording a run (`fsmrun run … --record FILE`) and replaying it (`fsmrun replay FILE`): the
// run's settings and, per device, its document's digest, its stored data as the run found it
// and its engine::Recording, in one file (docs/recording.md).

#include <filesystem>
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
  static std::unique_ptr<RunRecording> replay(const nlohmann::json& recording, RunOptions& options);
  ~RunRecording();

  bool replaying() const { return mode_ == engine::Recorder::Mode::Replay; }
  // Recording: the plugins whose types the run can use (runner::pluginList), so that a replay
  // can ask for them.
  void notePlugins(nlohmann::json plugins) { settings_["plugins"] = std::move(plugins); }
  // Before device `index`'s World is made from `file`: notes (or, replaying, puts back) what
  // its data folder holds.
  void prepare(std::size_t index, const std::string& file, engine::WorldOptions& options);
  // After the World is made, before any platform attaches to it.
  void attach(std::size_t index, engine::World& world);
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
    nlohmann::json data = nlohmann::json::object();  // relative path -> base64 bytes
    std::shared_ptr<engine::Recording> tape = std::make_shared<engine::Recording>();
    engine::Recorder* recorder = nullptr;
  };
  engine::Recorder::Mode mode_ = engine::Recorder::Mode::Record;
  std::string file_;
  nlohmann::json settings_;
  std::vector<Device> devices_;
  std::filesystem::path scratch_;  // replaying: the devices' data folders
  bool finished_ = false;
};

// `fsmrun replay FILE [--dump OUT]`. Exit codes as run()'s; a mismatch exits 1.
int replay(const host::Catalogue& catalogue, const std::string& file, const std::string& dumpFile);

}  // namespace korvel::runner
