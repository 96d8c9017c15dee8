#pragma once
// State coverage of runs: which states of each device's state machines were entered and which
// of their transitions were taken, with counts; merged over several runs, reported as a table and
// drawn as Graphviz graphs with what was never reached marked.

#include <iosfwd>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvel/fsm/fsm.hpp"

namespace korvel::engine {
class World;
}

namespace korvel::runner::coverage {

struct StateCount {
  std::string name;
  long long entered = 0;
};

struct TransitionCount {
  bool global = false;
  std::string from;  // empty for a global transition
  std::string event, to;
  long long taken = 0;
};

// One state machine of one device; machines of the same label (copies of a template) share one.
struct Machine {
  std::string device, label;
  std::string document;  // the device's scene document as the run named it, when known
  std::string documentPath;  // the same, absolute: found again from any folder
  std::vector<StateCount> states;
  std::vector<TransitionCount> transitions;
};

class Report {
 public:
  const std::vector<Machine>& machines() const { return machines_; }
  // The machine of this device and label, added (without states) when new.
  Machine& machine(const std::string& device, const std::string& label);
  // Adds the other report's counts; states and transitions new to this report are appended.
  void merge(const Report& other);
  // Counts one entry or one taking, adding the state or transition when the definition lacks it.
  void countState(Machine& m, const std::string& state, long long n = 1);
  void countTransition(Machine& m, const TransitionCount& t);

  nlohmann::json toJson() const;
  // `source` names the input in errors.
  static Report fromJson(const nlohmann::json& j, const std::string& source);

 private:
  struct Index {
    std::unordered_map<std::string, std::size_t> states, transitions;
  };
  std::vector<Machine> machines_;
  std::vector<Index> index_;  // parallel to machines_
  std::unordered_map<std::string, std::size_t> byKey_;
};

// Watches the state machines of the Worlds it is attached to.
class Collector final : public fsm::FsmObserver {
 public:
  Collector() = default;
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;
  // `document` is the World's scene document, so pictures can be drawn from it later.
  void attach(engine::World& world, std::string document = {});
  // Adds the machines that never started (with no counts) and returns everything seen.
  const Report& finish();

  void entered(const fsm::Fsm& fsm, const fsm::State& state, const fsm::State* from, fsm::EventId event,
               bool global) override;

 private:
  Machine& machineOf(const fsm::Fsm& fsm);
  std::vector<engine::World*> worlds_;
  std::unordered_map<const engine::World*, std::string> documents_;
  Report report_;
};

struct Totals {
  long long states = 0, statesCovered = 0, transitions = 0, transitionsCovered = 0;
  // Share of states and transitions reached together, 100 when there are none.
  double percent() const;
};
Totals totals(const Report& r);

void printTable(const Report& r, std::ostream& out);
// One picture per machine in `dir` (created when missing); returns the files written. With a
// catalogue, a machine whose document still loads and holds it is drawn as an SVG picture of
// the document's machine with the unreached states and transitions marked; any other (no
// catalogue, the document gone or changed, copies made while running) as Graphviz text from the
// coverage alone, with counts.
// The files are named as `fsmrun graph` names them (in a folder per device when the report has
// several); for each machine drawn as text, `notes` (when given) gets a line saying why.
std::vector<std::string> writeGraphs(const Report& r, const std::string& dir, const fsm::Catalogue* catalogue = nullptr,
                                     std::ostream* notes = nullptr);

// `fsmrun coverage`: exit 1 below `minPercent`.
int command(const fsm::Catalogue& catalogue, const std::vector<std::string>& files, std::optional<double> minPercent,
            const std::string& svgDir);

}  // namespace korvel::runner::coverage
