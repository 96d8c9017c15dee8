/*
 * Copies the selected editor text to a clipboard string and announces low memory to subscribers. A
 * notice comes either from a direct lowMemory() call or from the schedule, which the
 * OperatingSystem component fills on waking and beginFrame runs.
 */
#include "korvel/devices/os/os_services.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace korvel::devices {

void OsServices::configure(std::vector<Moment> lowMemory) {
  std::vector<std::pair<Moment, int>> items;
  // The schedule needs a payload for each moment; the 0 is a filler that the handler in beginFrame
  // ignores.
  for (auto& m : lowMemory) items.emplace_back(m, 0);
  schedule_.set(std::move(items));
}

void OsServices::copy() {
  // Both ends are clamped because the text may have changed since the selection was made. With 5
  // bytes of text, 2 to 9 copies bytes 2 to 4, and an end before the begin copies nothing.
  const auto begin = std::min(editor_.selectBegin, editor_.text.size());
  const auto end = std::clamp(editor_.selectEnd, begin, editor_.text.size());
  clipboard_ = editor_.text.substr(begin, end - begin);
  ++copies_;
}

int OsServices::onLowMemory(std::function<void()> fn) {
  const int id = nextId_++;
  lowMemory_.emplace_back(id, std::move(fn));
  return id;
}

void OsServices::unsubscribeLowMemory(int subscription) {
  std::erase_if(lowMemory_, [&](auto& s) { return s.first == subscription; });
}

void OsServices::lowMemory() {
  ++notices_;
  // Callbacks may subscribe or unsubscribe while this runs, so the loop walks a copy. The lookup
  // skips those removed meanwhile, and new ones wait for the next notice.
  const auto snapshot = lowMemory_;
  for (auto& [id, fn] : snapshot)
    if (std::any_of(lowMemory_.begin(), lowMemory_.end(), [id = id](auto& s) { return s.first == id; })) fn();
}

void OsServices::beginFrame() {
  if (!schedule_.empty()) schedule_.runDue(world_, [this](int) { lowMemory(); });
}

void OperatingSystem::describe(engine::ComponentBuilder<OperatingSystem>& b) {
  b.copies(&OperatingSystem::lowMemory);
  b.load(
      [](OperatingSystem& o, const nlohmann::json& j, engine::LoadContext& ctx) {
        auto it = j.find("lowMemory");
        if (it == j.end()) return;
        auto _ = ctx.at("lowMemory");
        if (!it->is_array()) ctx.fail("low memory comes as a list of {\"frame\": n} or {\"time\": seconds}");
        // A given list replaces the earlier one, even when empty; a missing key leaves it as it
        // was.
        o.lowMemory.clear();
        for (std::size_t i = 0; i < it->size(); ++i) {
          auto __ = ctx.at(i);
          config::checkKeys((*it)[i], {"frame", "time"}, ctx, "a low-memory notice");
          o.lowMemory.push_back(config::moment((*it)[i], ctx));
        }
      },
      {"lowMemory"});
}

}  // namespace korvel::devices
