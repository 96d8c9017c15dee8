/*
 * Makes one plugin per catalogue entry, starts and attaches them in registration order, and ends
 * them in reverse, once only, whether end() or the destructor asks first.
 */
#include "korvel/host/host.hpp"

#include <algorithm>
#include <utility>

namespace korvel::host {

Run::Run(const Catalogue& catalogue, const RunSettings& settings) {
  for (auto& [name, make] : catalogue.plugins()) {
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
  ended_ = true;
  for (auto it = plugins_.rbegin(); it != plugins_.rend(); ++it) (*it)->endRun();
}

}  // namespace korvel::host
