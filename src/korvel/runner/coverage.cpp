/*
 * Records how often state machines enter their states and take their transitions, then stores,
 * merges and reports those counts. While a World runs, its FsmSystem calls Collector::entered,
 * which books each entry into a Report; finish adds the machines that stayed silent and detaches
 * the observer. A Report goes to JSON and back through toJson and fromJson, and command reads such
 * files, merges them, prints the table, optionally draws pictures and turns the minimum into an
 * exit code. Inside Report, machines_, index_ and byKey_ have to grow in step, because positions
 * in one are used to address the others.
 */
#include "korvel/runner/coverage.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>

#include "korvel/runner/graph.hpp"
#include "korvel/engine/world.hpp"
#include "korvel/fsm/loader.hpp"

namespace korvel::runner::coverage {

using nlohmann::json;

namespace {

// toJson writes this pair at the top of each file, and fromJson refuses a file whose pair differs,
// so a change of layout needs a new version number.
constexpr const char* kFormat = "korvel-coverage";
constexpr int kVersion = 1;

// Identity of a transition within one machine. Control characters separate the parts, so that
// spaces or arrows in names cannot make two transitions look alike. The \x01 in place of the
// source keeps a global "hit" to "Dead" apart from a state's own "hit" to "Dead". The count plays
// no part in the key.
std::string transitionKey(const TransitionCount& t) {
  return (t.global ? std::string("\x01") : t.from) + '\x02' + t.event + '\x02' + t.to;
}

std::string describe(const TransitionCount& t) {
  return t.global ? "global " + t.event + " -> " + t.to : t.from + " -" + t.event + "-> " + t.to;
}

// "3/4 75.0%"; a machine without transitions shows "0/0".
std::string fraction(long long covered, long long total) {
  auto out = std::to_string(covered) + "/" + std::to_string(total);
  // Returns ahead of the division, which would otherwise be by zero.
  if (!total) return out;
  char buf[32];
  std::snprintf(buf, sizeof buf, " %.1f%%", 100.0 * static_cast<double>(covered) / static_cast<double>(total));
  return out + buf;
}

// A missing key throws a json exception, which fromJson rewords as a malformed file; a bad value
// throws the runtime_error below, which passes through fromJson unchanged. 3.0 is refused because
// it is stored as a floating-point number, and 9223372036854775808 because it turns negative as a
// long long.
long long count(const json& j, const char* key, const std::string& source) {
  const auto& v = j.at(key);
  if (!v.is_number_integer() || v.get<long long>() < 0)
    throw std::runtime_error(source + ": '" + key + "' must be a count (a whole number, not negative)");
  return v.get<long long>();
}

}  // namespace

// ---- Report ----

Machine& Report::machine(const std::string& device, const std::string& label) {
  // The current size is the position a new machine would get; for a known key try_emplace leaves
  // the stored position alone. The returned reference lasts until another new machine is added,
  // since push_back may move the vector.
  auto [it, fresh] = byKey_.try_emplace(device + '\n' + label, machines_.size());
  if (fresh) {
    machines_.push_back({device, label, {}, {}, {}});
    // Keeps index_ parallel to machines_; countState and countTransition use one position for
    // both.
    index_.emplace_back();
  }
  return machines_[it->second];
}

void Report::countState(Machine& m, const std::string& state, long long n) {
  // The position comes from pointer arithmetic, so m has to be an element of this report's own
  // machines_, not a copy or another report's machine.
  auto& idx = index_[static_cast<std::size_t>(&m - machines_.data())];
  auto [it, fresh] = idx.states.try_emplace(state, m.states.size());
  if (fresh) m.states.push_back({state, 0});
  // With n = 0 the state is listed but not counted, which is how states that are never entered get
  // into the report.
  m.states[it->second].entered += n;
}

void Report::countTransition(Machine& m, const TransitionCount& t) {
  auto& idx = index_[static_cast<std::size_t>(&m - machines_.data())];
  auto [it, fresh] = idx.transitions.try_emplace(transitionKey(t), m.transitions.size());
  if (fresh) {
    m.transitions.push_back(t);
    // The count is added below for new and known transitions alike. Without the reset, a new
    // transition arriving with taken = 3 would end up as 6.
    m.transitions.back().taken = 0;
  }
  m.transitions[it->second].taken += t.taken;
}

// Machines are matched by device and label, states by name, transitions by transitionKey: 2
// entries here and 3 there become 5. The reference m stays valid through the inner loops because
// they add no machines.
void Report::merge(const Report& other) {
  for (auto& om : other.machines_) {
    auto& m = machine(om.device, om.label);
    // The first report that knows the document decides it; later ones do not replace it.
    if (m.document.empty()) m.document = om.document;
    for (auto& s : om.states) countState(m, s.name, s.entered);
    for (auto& t : om.transitions) countTransition(m, t);
  }
}

json Report::toJson() const {
  json devices = json::array();
  // Groups the flat machine list by device, in order of first appearance. Positions are kept
  // rather than references, since devices may move its elements as it grows.
  std::unordered_map<std::string, std::size_t> deviceAt;
  for (auto& m : machines_) {
    auto [it, fresh] = deviceAt.try_emplace(m.device, devices.size());
    if (fresh) {
      devices.push_back({{"name", m.device}, {"machines", json::array()}});
      // Written once per device, from its first machine; fromJson hands it to the device's
      // machines again.
      if (!m.document.empty()) devices.back()["document"] = m.document;
    }
    json states = json::array(), transitions = json::array();
    for (auto& s : m.states) states.push_back({{"name", s.name}, {"entered", s.entered}});
    for (auto& t : m.transitions) {
      // A transition carries either "global" or "from", not both, and fromJson relies on that to
      // tell the two kinds apart.
      json e = t.global ? json{{"global", true}} : json{{"from", t.from}};
      e["event"] = t.event;
      e["to"] = t.to;
      e["taken"] = t.taken;
      transitions.push_back(std::move(e));
    }
    devices[it->second]["machines"].push_back(
        {{"machine", m.label}, {"states", std::move(states)}, {"transitions", std::move(transitions)}});
  }
  return {{"format", kFormat}, {"version", kVersion}, {"devices", std::move(devices)}};
}

Report Report::fromJson(const json& j, const std::string& source) {
  // The object test comes first because value() throws on anything else.
  if (!j.is_object() || j.value("format", "") != kFormat)
    throw std::runtime_error(source + ": not a coverage file");
  // The contains test has to come first: operator[] on a const object requires the key to exist.
  // The version must match exactly, so older files are refused as well as newer ones.
  if (!j.contains("version") || !j["version"].is_number_integer() || j["version"].get<int>() != kVersion)
    throw std::runtime_error(source + ": coverage file version " + (j.contains("version") ? j["version"].dump() : "none") +
                             " is not supported (this fsmrun reads version " + std::to_string(kVersion) + ")");
  Report r;
  // Missing keys and wrong types below surface as json exceptions and are turned into an error
  // that names the source.
  try {
    for (auto& d : j.at("devices")) {
      const auto device = d.at("name").get<std::string>();
      const auto document = d.value("document", std::string());
      for (auto& jm : d.at("machines")) {
        // A machine, state or transition listed twice in the file is not an error: its counts add
        // up.
        auto& m = r.machine(device, jm.at("machine").get<std::string>());
        if (m.document.empty()) m.document = document;
        for (auto& s : jm.at("states")) r.countState(m, s.at("name").get<std::string>(), count(s, "entered", source));
        for (auto& t : jm.at("transitions")) {
          TransitionCount tc;
          tc.global = t.value("global", false);
          // "from" is required unless the transition is global; for a global one it is ignored
          // even if present.
          if (!tc.global) tc.from = t.at("from").get<std::string>();
          tc.event = t.at("event").get<std::string>();
          tc.to = t.at("to").get<std::string>();
          tc.taken = count(t, "taken", source);
          r.countTransition(m, tc);
        }
      }
    }
  } catch (const json::exception& e) {
    throw std::runtime_error(source + ": malformed coverage file: " + e.what());
  }
  return r;
}

// ---- Collector ----

void Collector::attach(engine::World& world, std::string document) {
  // The observer is a single pointer, so attaching replaces whatever was set on this World. finish
  // is what clears it again, so call finish while both the World and this Collector still exist.
  worlds_.push_back(&world);
  documents_[&world] = std::move(document);
  fsm::FsmSystem::of(world).observer = this;
}

Machine& Collector::machineOf(const fsm::Fsm& f) {
  const auto& device = f.world().device.sceneName;
  const auto label = f.label();
  // Report::machine does not say whether it added anything, so growth of the list is what shows a
  // first sight.
  const auto before = report_.machines().size();
  auto& m = report_.machine(device, label);
  if (report_.machines().size() != before) {
    if (auto it = documents_.find(&f.world()); it != documents_.end()) m.document = it->second;
    // First sight: the definition, so that what is never reached shows.
    for (auto& s : f.states()) {
      // Copies that share a label take their definition from the copy seen first. A state that
      // only another copy has is appended when it is entered.
      report_.countState(m, s->name, 0);
      for (auto& t : s->transitions) report_.countTransition(m, {false, s->name, fsm::eventName(t.event), t.target->name, 0});
    }
    for (auto& t : f.globalTransitions())
      report_.countTransition(m, {true, "", fsm::eventName(t.event), t.target->name, 0});
  }
  return m;
}

void Collector::entered(const fsm::Fsm& f, const fsm::State& state, const fsm::State* from, fsm::EventId event,
                        bool global) {
  auto& m = machineOf(f);
  report_.countState(m, state.name);
  if (event == fsm::kNoEvent) return;  // a start or a switch without an event takes no transition
  // A global transition drops the state it left, so takings from several states add up in the one
  // entry machineOf registered. Otherwise an "open" from "Closed" into "Open" adds 1 to the entry
  // with exactly those three names.
  report_.countTransition(m, {global, global || !from ? "" : from->name, fsm::eventName(event), state.name, 1});
}

// The attached Worlds must still be alive, since their object trees are walked here. A second call
// finds no Worlds and returns the same report.
const Report& Collector::finish() {
  for (auto* w : worlds_) {
    std::vector<engine::GameObject*> stack;
    for (auto it = w->roots().rbegin(); it != w->roots().rend(); ++it) stack.push_back(it->get());
    while (!stack.empty()) {
      auto* o = stack.back();
      stack.pop_back();
      // Called for its side effect: a machine not yet in the report is added with zero counts, and
      // one already there is left unchanged.
      for (auto* f : o->getComponents<fsm::Fsm>()) machineOf(*f);
      for (auto it = o->children().rbegin(); it != o->children().rend(); ++it) stack.push_back(it->get());
    }
    fsm::FsmSystem::of(*w).observer = nullptr;
  }
  worlds_.clear();
  return report_;
}

// ---- Reporting ----

double Totals::percent() const {
  // States and transitions weigh the same, one by one: 2 of 2 states and 1 of 6 transitions give
  // 3/8, or 37.5%, not the mean of the two shares. An empty report yields 100 and so meets any
  // minimum up to that.
  const auto all = states + transitions;
  return all ? 100.0 * static_cast<double>(statesCovered + transitionsCovered) / static_cast<double>(all) : 100.0;
}

Totals totals(const Report& r) {
  Totals t;
  for (auto& m : r.machines()) {
    for (auto& s : m.states) {
      ++t.states;
      // The comparison adds 1 or 0, so a state entered a hundred times still covers one.
      t.statesCovered += s.entered > 0;
    }
    for (auto& tr : m.transitions) {
      ++t.transitions;
      t.transitionsCovered += tr.taken > 0;
    }
  }
  return t;
}

void printTable(const Report& r, std::ostream& out) {
  // Rows are collected before anything is printed, because the column widths depend on all of
  // them, the total row included.
  std::vector<std::vector<std::string>> rows{{"device", "machine", "states", "transitions", "never reached"}};
  for (auto& m : r.machines()) {
    long long sc = 0, tc = 0;
    std::string missing;
    auto add = [&](const std::string& s) { missing += (missing.empty() ? "" : ", ") + s; };
    for (auto& s : m.states) {
      if (s.entered) ++sc;
      else add(s.name);
    }
    for (auto& t : m.transitions) {
      if (t.taken) ++tc;
      else add(describe(t));
    }
    const auto ns = static_cast<long long>(m.states.size()), nt = static_cast<long long>(m.transitions.size());
    rows.push_back({m.device, m.label, fraction(sc, ns), fraction(tc, nt), missing});
  }
  const auto t = totals(r);
  rows.push_back({"total", std::to_string(r.machines().size()) + " machine(s)", fraction(t.statesCovered, t.states),
                  fraction(t.transitionsCovered, t.transitions), ""});
  // Four of the five columns are padded. The last one holds lists of any length and is left out,
  // so that one long list does not widen the table.
  std::vector<std::size_t> width(4, 0);
  for (auto& row : rows)
    for (std::size_t i = 0; i < 4; ++i) width[i] = std::max(width[i], row[i].size());
  for (auto& row : rows) {
    std::string line;
    // Pads to the widest cell plus a gap of two: in a column of width 7, "door" is followed by 5
    // spaces. Widths are counted in bytes.
    for (std::size_t i = 0; i < 4; ++i) line += row[i] + std::string(width[i] - row[i].size() + 2, ' ');
    line += row[4];
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << '\n';
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f%%", t.percent());
  out << "covered: " << buf << " of states and transitions\n";
}

namespace {

// Makes a DOT string in double quotes. Quotes and backslashes are escaped so that they cannot end
// the string or start an escape, and a real line break becomes \n, which Graphviz shows as a new
// line in a label.
std::string dotQuote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// Keeps file names inside the folder: anything but letters, digits, '-' and '.' becomes '_'.
std::string fileStem(const std::string& s) {
  // Works byte by byte, as unsigned char because isalnum is undefined for negative values. Leading
  // dots are dropped, so "../x" becomes "_x" and ".." becomes empty, which the fallback name
  // replaces.
  std::string out;
  for (unsigned char c : s) out += (std::isalnum(c) || c == '-' || c == '.') ? static_cast<char>(c) : '_';
  while (!out.empty() && out.front() == '.') out.erase(out.begin());
  return out.empty() ? "machine" : out;
}

}  // namespace

namespace {

std::string dotOf(const Machine& m) {
  std::ostringstream f;
  f << "digraph " << dotQuote(m.device + " " + m.label) << " {\n  rankdir=LR;\n  label="
    << dotQuote(m.device + " " + m.label + " (red dashed: never reached)") << ";\n";
  for (auto& s : m.states) {
    f << "  " << dotQuote(s.name) << " [shape=box, label="
      << dotQuote(s.name + "\n" + (s.entered ? "entered " + std::to_string(s.entered) : "never entered"));
    if (!s.entered) f << ", style=dashed, color=red, fontcolor=red";
    f << "];\n";
  }
  for (auto& t : m.transitions) {
    // A global transition has no source state, so a text node named after its event stands in:
    // "hit" starts at "global hit". Global transitions with the same event share that node.
    const auto from = t.global ? "global " + t.event : t.from;
    if (t.global) f << "  " << dotQuote(from) << " [shape=plaintext];\n";
    f << "  " << dotQuote(from) << " -> " << dotQuote(t.to) << " [label="
      << dotQuote(t.event + (t.taken ? " x" + std::to_string(t.taken) : " (never)"));
    if (!t.taken) f << ", style=dashed, color=red, fontcolor=red";
    f << "];\n";
  }
  f << "}\n";
  return f.str();
}

// The document's picture of the machine, with a style sheet that marks the elements (by the
// ids the picture gives them) that the coverage never saw reached.
std::string markedPicture(const fsm::Fsm& f, const Machine& m) {
  std::unordered_map<std::string, long long> entered, taken;
  for (auto& s : m.states) entered[s.name] += s.entered;
  for (auto& t : m.transitions) taken[transitionKey(t)] += t.taken;
  std::vector<std::string> unreached;
  const auto& states = f.states();
  for (std::size_t i = 0; i < states.size(); ++i) {
    // operator[] yields 0 for a name the coverage lacks, so such a state counts as unreached. The
    // ids built here have to match those build in graph.cpp sets: "s2" for state 2, "e2_0" for its
    // first transition, "g0" for the first global one.
    if (!entered[states[i]->name]) unreached.push_back("s" + std::to_string(i));
    const auto& ts = states[i]->transitions;
    for (std::size_t k = 0; k < ts.size(); ++k)
      if (!taken[transitionKey({false, states[i]->name, fsm::eventName(ts[k].event), ts[k].target->name, 0})])
        unreached.push_back("e" + std::to_string(i) + "_" + std::to_string(k));
  }
  const auto& gs = f.globalTransitions();
  for (std::size_t k = 0; k < gs.size(); ++k)
    if (!taken[transitionKey({true, "", fsm::eventName(gs[k].event), gs[k].target->name, 0})])
      unreached.push_back("g" + std::to_string(k));
  // The "c" has to agree with the selectors below: id "s2" is "cs2" in the picture and "#cs2" in
  // the style sheet.
  auto svg = renderMachine(f, GraphFormat::Svg, "c");
  std::string style = "<style>";
  for (auto& id : unreached)
    style += "#c" + id + " polygon,#c" + id + " path,#c" + id + " ellipse{stroke:#d00;stroke-dasharray:5,3}#c" + id +
             " text{fill:#d00}";
  style += "</style>";
  // The style goes just inside the opening svg tag, since the XML header in front of it must stay
  // first. If that tag is not found, the picture is returned unmarked.
  const auto open = svg.find("<svg");
  const auto end = open == std::string::npos ? open : svg.find('>', open);
  if (end != std::string::npos) svg.insert(end + 1, style);
  return svg;
}

}  // namespace

std::vector<std::string> writeGraphs(const Report& r, const std::string& dir, const fsm::Catalogue* catalogue) {
  std::filesystem::create_directories(dir);
  // The machines of each document that still loads, by label.
  std::unordered_map<std::string, std::unique_ptr<engine::World>> worlds;
  std::unordered_map<std::string, std::unordered_map<std::string, fsm::Fsm*>> byDocument;
  auto machinesIn = [&](const std::string& document) -> const std::unordered_map<std::string, fsm::Fsm*>* {
    if (!catalogue || document.empty()) return nullptr;
    // Each document is tried once. A failed one leaves an empty map here, so its other machines do
    // not load it again.
    if (auto it = byDocument.find(document); it != byDocument.end()) return &it->second;
    auto& found = byDocument[document];
    try {
      auto doc = fsm::SceneDocument::read(document);
      auto options = fsm::readDeviceOptions(doc, document);
      options.types = catalogue;
      auto world = std::make_unique<engine::World>(std::move(options));
      world->log.keepEntries(false);
      fsm::loadScene(*catalogue, *world, doc, document);
      // The first machine with a label wins, as in the report, where equal labels share one entry.
      for (auto* f : machinesOf(*world)) found.try_emplace(f->label(), f);
      // Moving the unique_ptr leaves the World where it is, so the pointers just stored stay
      // valid.
      worlds[document] = std::move(world);
    } catch (const std::exception&) {
      found.clear();  // gone or no longer loads: drawn from the coverage alone
    }
    return &found;
  };
  std::vector<std::string> written;
  std::set<std::string> used;
  for (auto& m : r.machines()) {
    const fsm::Fsm* f = nullptr;
    if (auto* found = machinesIn(m.document))
      if (auto it = found->find(m.label); it != found->end()) f = it->second;
    auto stem = fileStem(m.device + "-" + m.label);
    // Different names can give one stem: labels "b c" and "b_c" of device "a" both give "a-b_c",
    // so the second becomes "a-b_c-2".
    for (int n = 2; !used.insert(stem).second; ++n) stem = fileStem(m.device + "-" + m.label) + "-" + std::to_string(n);
    const auto path = (std::filesystem::path(dir) / (stem + (f ? ".svg" : ".dot"))).string();
    // Drawn before the file is opened, so a failure to render leaves no empty file behind.
    const auto picture = f ? markedPicture(*f, m) : dotOf(m);
    std::ofstream out(path, std::ios::binary);
    // The flush brings out write errors, such as a full disk, that buffering would hide until the
    // stream closes.
    if (!out || !(out << picture) || !out.flush()) throw std::runtime_error("cannot write " + path);
    written.push_back(path);
  }
  return written;
}

int command(const fsm::Catalogue& catalogue, const std::vector<std::string>& files, std::optional<double> minPercent,
            const std::string& svgDir) {
  Report merged;
  for (auto& file : files) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file);
    // Parsing without exceptions gives a discarded value on bad input, so that the error can name
    // the file.
    json j = json::parse(in, nullptr, false);
    if (j.is_discarded()) throw std::runtime_error(file + ": not valid JSON");
    merged.merge(Report::fromJson(j, file));
  }
  printTable(merged, std::cout);
  if (!svgDir.empty())
    for (auto& path : writeGraphs(merged, svgDir, &catalogue)) std::cout << "wrote " << path << '\n';
  // Puts the table out ahead of the message on the error stream when both go to the same terminal.
  std::cout.flush();
  const auto percent = totals(merged).percent();
  // Compares the unrounded share: 89.96 prints as 90.0% and still fails a minimum of 90.
  if (minPercent && percent < *minPercent) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "fsmrun: coverage %.1f%% is below the minimum %g%%", percent, *minPercent);
    std::cerr << buf << '\n';
    return 1;
  }
  return 0;
}

}  // namespace korvel::runner::coverage
