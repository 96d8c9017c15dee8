#pragma once
// State machines as pictures, laid out by the Graphviz library in-process (no Graphviz program
// is needed): one graph per machine, the start state marked by an entry arrow, the global
// transitions drawn apart in their own dashed box.
//
// Elements carry stable ids so that a page can light them: with prefix P, state i is "Ps<i>",
// transition k of state i is "Pe<i>_<k>", global transition k is "Pg<k>" (its event node
// "Pgn<k>").

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::engine {
class World;
}
namespace korvel::fsm {
class Catalogue;
class Fsm;
}  // namespace korvel::fsm

namespace korvel::runner {

enum class GraphFormat { Dot, Svg, Png };

// "dot", "svg" or "png"; throws std::invalid_argument otherwise.
GraphFormat parseGraphFormat(std::string_view name);

// Every state machine of a World, in scene order (depth first, document order).
std::vector<fsm::Fsm*> machinesOf(engine::World& world);

// One machine as a picture: Graphviz text (not laid out) for Dot, the laid-out drawing for Svg
// and Png. Throws std::runtime_error when Graphviz cannot lay it out or render it.
// Notes, when given, go on a second line under each state's name and beside each transition's
// event (the coverage pictures' counts); an empty note adds nothing.
struct PictureNotes {
  std::function<std::string(std::size_t state)> state;
  std::function<std::string(std::size_t state, std::size_t transition)> transition;
  std::function<std::string(std::size_t global)> global;
};
std::string renderMachine(const fsm::Fsm& machine, GraphFormat format, std::string_view idPrefix = {},
                          const PictureNotes* notes = nullptr);

// A file name for a machine's picture: its label with anything outside [A-Za-z0-9._-] as '_'.
std::string pictureName(const fsm::Fsm& machine);
std::string pictureName(std::string_view label);

// `fsmrun graph`: without `outDir`, Dot text for every machine goes to standard output (Svg
// documents too, one after the other); Png needs `outDir`. With `outDir`, one file per machine,
// each path printed. Returns the exit code.
int graphCommand(const fsm::Catalogue& catalogue, const std::string& scene, GraphFormat format,
                 const std::string& outDir);

}  // namespace korvel::runner
