/*
 * Keeps a process-wide list of plugin factories and gives each Run its own instance from each.
 * Plugins begin and attach in name order and end in reverse.
 */
#include "platform/host/host.hpp"

#include <algorithm>
#include <utility>

namespace korvel::host {

namespace {
// A local static is built on first call, so registration during static initialisation finds it
// ready.
std::vector<std::pair<std::string, PluginFactory>>& factories() {
  static std::vector<std::pair<std::string, PluginFactory>> f;
  return f;
}
}  // namespace

bool registerPlugin(std::string name, PluginFactory factory) {
  auto& f = factories();
  f.emplace_back(std::move(name), std::move(factory));
  // Registration order across files is not fixed: order by name so runs repeat.
  std::sort(f.begin(), f.end(), [](auto& a, auto& b) { return a.first < b.first; });
  return true;
}

Run::Run(const RunSettings& settings) {
  for (auto& [name, make] : factories()) {
    plugins_.push_back(make());
    plugins_.back()->beginRun(settings);
  }
}

Run::~Run() { end(); }

void Run::attach(engine::World& world) {
  for (auto& p : plugins_) p->attach(world);
}

void Run::end() {
  if (ended_) return;
  // Set first, so a repeated call, such as the destructor's, does nothing.
  ended_ = true;
  for (auto it = plugins_.rbegin(); it != plugins_.rend(); ++it) (*it)->endRun();
}

}  // namespace korvel::host
