#pragma once
// What the device-service stand-ins share: answers delivered on a later frame, happenings the
// scene schedules by frame or time, and the small readers of their configuration.

#include <nlohmann/json_fwd.hpp>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/engine/document.hpp"
#include "korvel/engine/enums.hpp"

namespace korvel::engine {
class World;
}

namespace korvel::devices {

// Answers that must not arrive inside the call that asked: each runs at the start of the frame
// after it was queued, in queue order.
class Deliveries {
 public:
  void later(std::function<void()> fn) { queue_.push_back(std::move(fn)); }
  // Runs what was queued before this call; what those queue in turn waits for the next one.
  void run();
  bool empty() const { return queue_.empty(); }

 private:
  std::deque<std::function<void()>> queue_;
};

// When a scheduled happening takes place: on a frame (counted from 1) or at a time in seconds
// (the first frame whose time has reached it).
struct Moment {
  long long frame = 0;  // 0: by time
  double time = 0;
  bool due(const engine::World& world) const;
};

// The device services' outcomes follow from their documents alone (scripted in order, answered
// on the next frame, happenings at scripted moments); a recorded run still notes them, as a check
// that its replay takes the same course.
void noteDeliveries(std::size_t count);
void noteHappening(const engine::World& world, const Moment& moment);

// Happenings in the order they fall due; each one runs once.
template <class T>
class Schedule {
 public:
  void set(std::vector<std::pair<Moment, T>> items) { items_ = std::move(items); }
  // Calls fn for every item due now, in document order.
  template <class F>
  void runDue(const engine::World& world, F&& fn) {
    for (std::size_t i = 0; i < items_.size();) {
      if (items_[i].first.due(world)) {
        auto item = std::move(items_[i].second);
        const Moment moment = items_[i].first;
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
        noteHappening(world, moment);
        fn(item);
      } else {
        ++i;
      }
    }
  }
  bool empty() const { return items_.empty(); }

 private:
  std::vector<std::pair<Moment, T>> items_;
};

// Outcomes used one per request, the last repeating.
template <class T>
class Outcomes {
 public:
  Outcomes() = default;
  explicit Outcomes(std::vector<T> list) : list_(std::move(list)) {}
  bool empty() const { return list_.empty(); }
  // The next outcome; with none scripted, the first value (every script's default).
  T next() {
    ++used_;
    if (list_.empty()) return T{};
    return list_[std::min(used_ - 1, list_.size() - 1)];
  }
  std::size_t used() const { return used_; }

 private:
  std::vector<T> list_;
  std::size_t used_ = 0;
};

// ---- configuration readers: each fails with the document path on a bad value ----
namespace config {

// Every key of `j` must be one of `known`; `what` names the object in the message.
void checkKeys(const nlohmann::json& j, std::initializer_list<std::string_view> known, engine::LoadContext& ctx,
               std::string_view what);
std::string text(const nlohmann::json& j, engine::LoadContext& ctx);
bool flag(const nlohmann::json& j, engine::LoadContext& ctx);
double number(const nlohmann::json& j, engine::LoadContext& ctx);
std::vector<std::string> texts(const nlohmann::json& j, engine::LoadContext& ctx);
// {"frame": n} or {"time": seconds}, possibly with more keys that `extra` allows.
Moment moment(const nlohmann::json& j, engine::LoadContext& ctx);
// An enumeration value by name.
int enumValue(const engine::EnumInfo& info, const nlohmann::json& j, engine::LoadContext& ctx, std::string_view what);
// One value or a list of them, each read by `one`; a list must not be empty.
template <class T, class F>
std::vector<T> oneOrList(const nlohmann::json& j, engine::LoadContext& ctx, F&& one);

}  // namespace config

}  // namespace korvel::devices

#include <nlohmann/json.hpp>

namespace korvel::devices::config {

template <class T, class F>
std::vector<T> oneOrList(const nlohmann::json& j, engine::LoadContext& ctx, F&& one) {
  std::vector<T> out;
  if (!j.is_array()) {
    out.push_back(one(j));
    return out;
  }
  if (j.empty()) ctx.fail("the list is empty");
  for (std::size_t i = 0; i < j.size(); ++i) {
    auto _ = ctx.at(i);
    out.push_back(one(j[i]));
  }
  return out;
}

}  // namespace korvel::devices::config
