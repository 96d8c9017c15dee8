/*
 * Draws state machines through Graphviz libraries that are opened while the program runs.
 * renderMachine is the centre: context opens the libraries once, build turns a machine into a
 * graph with stable ids, and the graph is then either written as DOT text or laid out and
 * rendered. The Graphviz names called here are pointers that stay null until openGraphviz has
 * filled them, so context must succeed before anything else touches Graphviz. graphCommand loads a
 * scene, gathers its machines with machinesOf and prints or saves one picture for each.
 */
#include "korvel/runner/graph.hpp"

#include <graphviz/cgraph.h>
#include <graphviz/gvplugin.h>
#include <graphviz/gvc.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <stdexcept>

#include "korvel/engine/world.hpp"
#include "korvel/fsm/fsm.hpp"
#include "korvel/fsm/loader.hpp"

namespace korvel::runner {

namespace {

// Graphviz and its plugins bring Pango, Cairo, X11 and GLib with them, dozens of libraries that
// every run would map at start-up: they are opened when the first picture is drawn. In this
// file the names below are pointers to the libraries' own functions. The plugins are opened by
// their path rather than found through Graphviz's plugin configuration, so that pictures come
// out on a machine where only the libraries are installed.
#define KORVEL_GRAPHVIZ_FUNCTIONS(X) \
  X(agattr) X(agclose) X(agedge) X(agnode) X(agopen) X(agsafeset) X(agseterr) X(agsubg) X(agwrite) \
  X(gvContextPlugins) X(gvFreeLayout) X(gvFreeRenderData) X(gvLayout) X(gvRenderData)
// Declares a variable with the name of each function, which hides the global one inside this
// namespace. The type comes from the Graphviz header, so calls are still checked against the real
// signature.
#define KORVEL_GRAPHVIZ_POINTER(name) decltype(&::name) name = nullptr;
KORVEL_GRAPHVIZ_FUNCTIONS(KORVEL_GRAPHVIZ_POINTER)
#undef KORVEL_GRAPHVIZ_POINTER
const Agdesc_t* directedGraph = nullptr;

// The names double as the symbols openGraphviz looks up, and it fills in the addresses. Graphviz
// reads the list up to the null entry, which therefore has to stay last.
lt_symlist_t kPlugins[] = {
    {"gvplugin_core_LTX_library", nullptr},
    {"gvplugin_dot_layout_LTX_library", nullptr},
    {"gvplugin_pango_LTX_library", nullptr},
    {nullptr, nullptr},
};

bool openGraphviz() {
  // RTLD_GLOBAL lets libraries opened later, the plugins among them, resolve symbols from these
  // two. The handles are not closed, because the pointers taken from them stay in use until the
  // process ends.
  void* cgraph = ::dlopen("libcgraph.so.6", RTLD_NOW | RTLD_GLOBAL);
  void* gvc = ::dlopen("libgvc.so.6", RTLD_NOW | RTLD_GLOBAL);
  if (!cgraph || !gvc) return false;
  bool all = true;
  auto find = [&](const char* name) {
    void* found = ::dlsym(cgraph, name);
    if (!found) found = ::dlsym(gvc, name);
    // One missing symbol makes the whole result false, though the remaining lookups still run.
    all = all && found;
    return found;
  };
#define KORVEL_GRAPHVIZ_FIND(name) name = reinterpret_cast<decltype(name)>(find(#name));
  KORVEL_GRAPHVIZ_FUNCTIONS(KORVEL_GRAPHVIZ_FIND)
#undef KORVEL_GRAPHVIZ_FIND
  directedGraph = static_cast<const Agdesc_t*>(find("Agdirected"));
  // Same order as the first three entries of kPlugins, since one index serves both.
  static const char* const kFiles[] = {"/libgvplugin_core.so.6", "/libgvplugin_dot_layout.so.6",
                                       "/libgvplugin_pango.so.6"};
  for (std::size_t i = 0; i < std::size(kFiles); ++i) {
    void* plugin = ::dlopen((std::string(KORVEL_GRAPHVIZ_PLUGIN_DIR) + kFiles[i]).c_str(), RTLD_NOW | RTLD_LOCAL);
    kPlugins[i].address = plugin ? ::dlsym(plugin, kPlugins[i].name) : nullptr;
    all = all && kPlugins[i].address;
  }
  return all;
}

// Graphviz keeps process-wide state: one context for the process, used from one thread.
GVC_t* context() {
  // The initialiser runs on the first call and its result is kept, failure included: after a null,
  // later calls return null without trying again.
  static GVC_t* gvc = []() -> GVC_t* {
    // Has to come first, since agseterr and gvContextPlugins are themselves pointers filled by
    // this call.
    if (!openGraphviz()) return nullptr;
    agseterr(AGERR);  // its warnings (fonts, sizes) are not the user's concern
    // The 0 turns off loading plugins on demand, so the ones in kPlugins are all there is to work
    // with.
    return gvContextPlugins(kPlugins, 0);
  }();
  return gvc;
}

// Closes the graph on each way out, exceptions included. A layout made for it has to be freed
// earlier, as renderMachine does.
struct GraphCloser {
  void operator()(Agraph_t* g) const { agclose(g); }
};
using GraphPtr = std::unique_ptr<Agraph_t, GraphCloser>;

// agsafeset declares the attribute with an empty default if the graph lacks it, then sets it on
// this one object. Graphviz keeps its own copy of the value, so temporaries may be passed; the
// casts are there because its interface takes plain char pointers.
void set(void* obj, const char* name, const std::string& value) {
  agsafeset(obj, const_cast<char*>(name), const_cast<char*>(value.c_str()), const_cast<char*>(""));
}

// Graphviz reads backslash sequences in labels (\n, \N, …); a name is shown as it stands.
std::string labelText(std::string_view s) {
  // Doubles each backslash. A state called \N would otherwise be shown under its node name, such
  // as "s0".
  std::string out;
  for (char c : s) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Builds the graph without laying it out. directedGraph is dereferenced at once, so context must
// have succeeded. The ids are prefix plus element name: with prefix "c", state 2 gets "cs2".
GraphPtr build(const fsm::Fsm& f, std::string_view prefix) {
  const std::string p(prefix);
  Agdesc_t kind = *directedGraph;
  std::string title = f.label();
  GraphPtr g(agopen(title.data(), kind, nullptr));
  if (!g) throw std::runtime_error("graphviz: cannot make a graph");
  Agraph_t* root = g.get();
  // Attributes given to the root act as defaults for the whole graph, its nodes or its edges; set
  // overrides them for single elements.
  agattr(root, AGRAPH, const_cast<char*>("rankdir"), const_cast<char*>("LR"));
  agattr(root, AGRAPH, const_cast<char*>("fontname"), const_cast<char*>("Helvetica"));
  agattr(root, AGRAPH, const_cast<char*>("labelloc"), const_cast<char*>("t"));
  agattr(root, AGNODE, const_cast<char*>("shape"), const_cast<char*>("box"));
  agattr(root, AGNODE, const_cast<char*>("style"), const_cast<char*>("rounded,filled"));
  agattr(root, AGNODE, const_cast<char*>("fillcolor"), const_cast<char*>("#ffffff"));
  agattr(root, AGNODE, const_cast<char*>("fontname"), const_cast<char*>("Helvetica"));
  agattr(root, AGNODE, const_cast<char*>("fontsize"), const_cast<char*>("12"));
  agattr(root, AGEDGE, const_cast<char*>("fontname"), const_cast<char*>("Helvetica"));
  agattr(root, AGEDGE, const_cast<char*>("fontsize"), const_cast<char*>("10"));
  set(root, "label", labelText(f.label()));

  // Nodes are named by index, so that no state name can collide with the marker nodes.
  std::vector<Agnode_t*> nodes;
  const auto& states = f.states();
  // Gives the number of states when the pointer is null or belongs to no state here. Callers
  // compare with the node count and leave the arrow out in that case.
  auto indexOf = [&](const fsm::State* s) -> std::size_t {
    for (std::size_t i = 0; i < states.size(); ++i)
      if (states[i].get() == s) return i;
    return states.size();
  };
  for (std::size_t i = 0; i < states.size(); ++i) {
    std::string name = "s" + std::to_string(i);
    Agnode_t* n = agnode(root, name.data(), 1);
    set(n, "label", labelText(states[i]->name));
    set(n, "tooltip", labelText(states[i]->name));
    set(n, "id", p + name);
    set(n, "class", "state");
    if (states[i].get() == f.startState) set(n, "penwidth", "2");
    // nodes[i] belongs to states[i]; the edges below depend on that.
    nodes.push_back(n);
  }
  // A machine without a start state among its own gets no entry marker.
  if (auto start = indexOf(f.startState); start < nodes.size()) {
    Agnode_t* entry = agnode(root, const_cast<char*>("start"), 1);
    set(entry, "shape", "circle");
    set(entry, "style", "filled");
    set(entry, "fillcolor", "#333333");
    set(entry, "label", "");
    set(entry, "width", "0.18");
    set(entry, "fixedsize", "true");
    set(entry, "tooltip", "start");
    set(entry, "id", p + "start");
    Agedge_t* e = agedge(root, entry, nodes[start], const_cast<char*>("start"), 1);
    set(e, "id", p + "startedge");
  }
  for (std::size_t i = 0; i < states.size(); ++i) {
    const auto& ts = states[i]->transitions;
    for (std::size_t k = 0; k < ts.size(); ++k) {
      auto to = indexOf(ts[k].target);
      // A skipped transition still uses up its number, so ids follow the position in the
      // definition: if the second of three has no target here, e1_0 and e1_2 remain.
      if (to >= nodes.size()) continue;
      std::string key = "e" + std::to_string(i) + "_" + std::to_string(k);
      // The key keeps parallel edges apart: two events leading from one state to the same target
      // give two arrows.
      Agedge_t* e = agedge(root, nodes[i], nodes[to], key.data(), 1);
      set(e, "label", labelText(fsm::eventName(ts[k].event)));
      set(e, "id", p + key);
      set(e, "class", "transition");
    }
  }
  const auto& globals = f.globalTransitions();
  if (!globals.empty()) {
    // The "cluster" at the start of the name is what makes Graphviz draw a subgraph as a box, so
    // it must stay.
    Agraph_t* box = agsubg(root, const_cast<char*>("cluster_global"), 1);
    set(box, "label", "global");
    set(box, "style", "dashed,rounded");
    set(box, "color", "#8a8a8a");
    set(box, "fontcolor", "#6a6a6a");
    for (std::size_t k = 0; k < globals.size(); ++k) {
      auto to = indexOf(globals[k].target);
      if (to >= nodes.size()) continue;
      std::string name = "g" + std::to_string(k);
      // The event node is created in the box, but its edge on the root: an edge made in the
      // subgraph would pull the target state into the box too.
      Agnode_t* n = agnode(box, (name + "n").data(), 1);
      set(n, "label", labelText(fsm::eventName(globals[k].event)));
      set(n, "shape", "plaintext");
      set(n, "style", "");
      set(n, "fontcolor", "#3b6ea5");
      set(n, "id", p + name + "n");
      set(n, "class", "global");
      Agedge_t* e = agedge(root, n, nodes[to], name.data(), 1);
      set(e, "style", "dashed");
      set(e, "color", "#3b6ea5");
      set(e, "id", p + name);
      set(e, "class", "transition global");
    }
  }
  return g;
}

std::string writeDot(Agraph_t* g) {
  char* buf = nullptr;
  std::size_t len = 0;
  FILE* mem = open_memstream(&buf, &len);
  if (!mem) throw std::runtime_error("graphviz: out of memory");
  agwrite(g, mem);
  // buf and len are valid only after the stream is flushed or closed, so this comes before they
  // are read. The buffer comes from malloc and is freed by hand once copied.
  std::fclose(mem);
  std::string out(buf, len);
  std::free(buf);
  return out;
}

}  // namespace

// Matches exactly and in lower case: "SVG" is refused.
GraphFormat parseGraphFormat(std::string_view name) {
  if (name == "dot") return GraphFormat::Dot;
  if (name == "svg") return GraphFormat::Svg;
  if (name == "png") return GraphFormat::Png;
  throw std::invalid_argument("unknown picture format '" + std::string(name) + "' (dot, svg or png)");
}

std::vector<fsm::Fsm*> machinesOf(engine::World& world) {
  std::vector<fsm::Fsm*> machines;
  std::vector<engine::GameObject*> stack;
  // Pushed in reverse so that the first root is popped first. With roots A and B, and C a child of
  // A, the order is A, C, B. The World owns the machines, so the returned pointers last no longer
  // than it does.
  for (auto it = world.roots().rbegin(); it != world.roots().rend(); ++it) stack.push_back(it->get());
  while (!stack.empty()) {
    auto* o = stack.back();
    stack.pop_back();
    for (auto* f : o->getComponents<fsm::Fsm>()) machines.push_back(f);
    for (auto it = o->children().rbegin(); it != o->children().rend(); ++it) stack.push_back(it->get());
  }
  return machines;
}

std::string renderMachine(const fsm::Fsm& machine, GraphFormat format, std::string_view idPrefix) {
  GVC_t* gvc = context();
  if (!gvc) throw std::runtime_error("graphviz: its libraries cannot be opened");
  GraphPtr g = build(machine, idPrefix);
  // Returns before the layout step, so the text holds no positions.
  if (format == GraphFormat::Dot) return writeDot(g.get());
  if (gvLayout(gvc, g.get(), "dot") != 0)
    throw std::runtime_error("graphviz: cannot lay out " + machine.label());
  char* data = nullptr;
  unsigned int len = 0;
  // The part after the colon selects the Cairo renderer, which the pango plugin supplies.
  const char* renderer = format == GraphFormat::Svg ? "svg" : "png:cairo";
  int rc = gvRenderData(gvc, g.get(), renderer, &data, &len);
  std::string out;
  // Copied by length, because PNG data contains zero bytes.
  if (rc == 0 && data) out.assign(data, len);
  if (data) gvFreeRenderData(data);
  // Data and layout are released before the check below throws, and the layout while its graph is
  // still open.
  gvFreeLayout(gvc, g.get());
  if (rc != 0 || out.empty()) throw std::runtime_error("graphviz: cannot render " + machine.label());
  return out;
}

std::string pictureName(const fsm::Fsm& machine) {
  std::string out;
  for (char c : machine.label()) {
    // Spelled out as ASCII ranges so that the result does not depend on the locale; each byte of a
    // multi-byte character becomes '_'.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
    out += plain ? c : '_';
  }
  // Runs of '_' from " : " and spaces read badly; keep one.
  std::string squeezed;
  // "Door : open" first becomes "Door___open" and then "Door_open".
  for (char c : out)
    if (c != '_' || squeezed.empty() || squeezed.back() != '_') squeezed += c;
  // An empty name becomes "fsm" and ".x" becomes "fsm.x", so that no file is hidden by a leading
  // dot.
  if (squeezed.empty() || squeezed.front() == '.') squeezed.insert(0, "fsm");
  return squeezed;
}

int graphCommand(const fsm::Catalogue& catalogue, const std::string& scene, GraphFormat format,
                 const std::string& outDir) {
  auto doc = fsm::SceneDocument::read(scene);
  auto options = fsm::readDeviceOptions(doc, scene);
  // Must be set before the options are moved into the World on the next line.
  options.types = &catalogue;
  engine::World world(std::move(options));
  fsm::loadScene(catalogue, world, doc, scene);
  const auto machines = machinesOf(world);

  if (outDir.empty()) {
    if (format == GraphFormat::Png) {
      std::cerr << "fsmrun: png pictures need --out DIR\n";
      return 1;
    }
    for (auto* f : machines) std::cout << renderMachine(*f, format);
    return 0;
  }
  std::error_code ec;
  // The error_code form does not throw, so a failure ends in a message and exit code 1.
  std::filesystem::create_directories(outDir, ec);
  if (ec) {
    std::cerr << "fsmrun: cannot make " << outDir << ": " << ec.message() << '\n';
    return 1;
  }
  const char* ext = format == GraphFormat::Dot ? ".dot" : format == GraphFormat::Svg ? ".svg" : ".png";
  std::set<std::string> used;
  for (auto* f : machines) {
    std::string base = pictureName(*f);
    std::string name = base;
    // A second "Door" becomes "Door_2". If that name is taken as well, the count goes on until one
    // is free.
    for (int n = 2; !used.insert(name).second; ++n) name = base + "_" + std::to_string(n);
    const auto path = std::filesystem::path(outDir) / (name + ext);
    const std::string picture = renderMachine(*f, format);
    std::ofstream out(path, std::ios::binary);
    out << picture;
    // One test covers opening, writing and flushing, since a stream that has failed stays failed.
    // Pictures written before the failure remain on disk.
    if (!out.flush()) {
      std::cerr << "fsmrun: cannot write " << path.string() << '\n';
      return 1;
    }
    std::cout << path.string() << '\n';
  }
  return 0;
}

}  // namespace korvel::runner
