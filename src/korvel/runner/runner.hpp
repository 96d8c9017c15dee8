#pragma once
// Everything fsmrun does, for a game's own programs and tools: a Runner holds a catalogue of
// every type this library registers, the game adds its own types to it, and each command of
// fsmrun is a member. Each returns fsmrun's exit code for the command (0 success, 1 failure or
// findings) and throws engine::DocumentError for a document that does not load (fsmrun exits
// 2 for it) and std::exception for other failures.
//
// A game that steps its Worlds from its own loop needs none of this: registerAll(), loadScene()
// and World::step() are enough (docs/embedding.md).

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/runner/graph.hpp"
#include "korvel/runner/run.hpp"

namespace korvel::runner {

struct ReplayOptions;

class Runner {
 public:
  // With every action, component and platform of this library registered.
  Runner();
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Where the game registers its own types (catalogue().actions.add<T>(), …), before running.
  host::Catalogue& catalogue() { return *catalogue_; }
  const host::Catalogue& catalogue() const { return *catalogue_; }
  // Adds a plugin's types (plugin.hpp); throws PluginError.
  void loadPlugin(const std::string& file);

  // `fsmrun run`.
  int run(const RunOptions& options) const;
  // `fsmrun replay RECORDING [--dump FILE]`.
  int replay(const std::string& recording, const std::string& dumpFile = {}) const;
  // With replay's other options (record.hpp): the inspector, the documents on disk.
  int replay(const std::string& recording, const ReplayOptions& options) const;
  // `fsmrun check SCENE`: the findings and a summary line to `out`.
  int check(const std::string& scene, std::ostream& out) const;
  // `fsmrun actions [--json]`.
  int actions(bool asJson, std::ostream& out) const;
  // `fsmrun graph SCENE [--format F] [--out DIR]`.
  int graph(const std::string& scene, GraphFormat format, const std::string& outDir = {}) const;
  // `fsmrun coverage FILES… [--min P] [--svg DIR]`.
  int coverage(const std::vector<std::string>& files, std::optional<double> minPercent = {},
               const std::string& svgDir = {}) const;

 private:
  std::unique_ptr<host::Catalogue> catalogue_;
};

}  // namespace korvel::runner
