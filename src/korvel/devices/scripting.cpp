/*
 * Runs queued answers, decides when a scheduled moment is due, and reads configuration values with
 * checks. Services queue callbacks through Deliveries and call run at the start of a frame.
 * Deliveries and happenings are noted with a Recorder when there is one. The readers report a bad
 * value through ctx.fail and count on it not returning, since the conversions after it assume the
 * right type.
 */
#include "korvel/devices/scripting.hpp"

#include <algorithm>
#include <cmath>

#include "korvel/engine/recording.hpp"
#include "korvel/engine/world.hpp"

namespace korvel::devices {

void Deliveries::run() {
  // The count is fixed before any callback runs. With two answers queued and the first one adding
  // a third, this call runs two and leaves one.
  auto due = queue_.size();
  if (due > 0) noteDeliveries(due);
  while (due-- > 0 && !queue_.empty()) {
    // The entry leaves the queue before it runs, so a callback that calls run again cannot meet
    // itself at the front. The emptiness test in the loop covers such a nested call having drained
    // the queue.
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    fn();
  }
}

void noteDeliveries(std::size_t count) {
  // Deliveries holds no World, so the current recorder is used here, where noteHappening can ask
  // for the world's own.
  if (auto* r = engine::Recorder::current()) r->check("devices.answers", {{"count", count}}, "device-service answers");
}

void noteHappening(const engine::World& world, const Moment& moment) {
  auto* r = engine::Recorder::of(world);
  if (!r) return;
  // Notes the frame or the time by the same rule as Moment::due: a frame above 0 wins, otherwise
  // the time counts.
  r->check("devices.happenings", moment.frame > 0 ? nlohmann::json{{"frame", moment.frame}} : nlohmann::json{{"time", moment.time}},
           "scheduled happening");
}

bool Moment::due(const engine::World& world) const {
  // At or after, not equal: a happening set for frame 10 still falls due if it is first checked on
  // frame 12.
  if (frame > 0) return world.time.frameCount >= frame;
  // A small tolerance: times are whole frames apart, and 2.5 s at 60 fps is frame 151.
  return world.time.time + 1e-9 >= time;
}

namespace config {

using nlohmann::json;

void checkKeys(const json& j, std::initializer_list<std::string_view> known, engine::LoadContext& ctx,
               std::string_view what) {
  if (!j.is_object()) ctx.fail(std::string(what) + " is an object");
  for (auto& [key, value] : j.items()) {
    (void)value;
    if (std::find(known.begin(), known.end(), key) == known.end()) {
      std::string list;
      for (auto k : known) list += (list.empty() ? "" : ", ") + std::string(k);
      // The key joins the path before the failure, so the message points at the unknown key and
      // not just at the object around it.
      auto _ = ctx.at(key);
      ctx.fail("unknown key '" + key + "' of " + std::string(what) + " (known: " + list + ")");
    }
  }
}

std::string text(const json& j, engine::LoadContext& ctx) {
  if (!j.is_string()) ctx.fail("expected text");
  return j.get<std::string>();
}

bool flag(const json& j, engine::LoadContext& ctx) {
  if (!j.is_boolean()) ctx.fail("expected true or false");
  return j.get<bool>();
}

double number(const json& j, engine::LoadContext& ctx) {
  if (!j.is_number()) ctx.fail("expected a number");
  const double v = j.get<double>();
  // NaN compares false with everything, so without this test it would pass range checks such as
  // the one for a negative time in moment.
  if (!std::isfinite(v)) ctx.fail("expected a finite number");
  return v;
}

std::vector<std::string> texts(const json& j, engine::LoadContext& ctx) {
  if (!j.is_array()) ctx.fail("expected a list of texts");
  std::vector<std::string> out;
  for (std::size_t i = 0; i < j.size(); ++i) {
    auto _ = ctx.at(i);
    out.push_back(text(j[i], ctx));
  }
  return out;
}

Moment moment(const json& j, engine::LoadContext& ctx) {
  if (!j.is_object()) ctx.fail("a happening is {\"frame\": n} or {\"time\": seconds}");
  const bool byFrame = j.contains("frame"), byTime = j.contains("time");
  // Equal flags mean that both keys are present or neither is; exactly one is allowed.
  if (byFrame == byTime) ctx.fail("a happening names either a frame or a time");
  Moment m;
  if (byFrame) {
    auto _ = ctx.at("frame");
    // The type is tested before the value is read. Frame 0 is refused because Moment uses 0 to
    // mean that the time decides.
    if (!j["frame"].is_number_integer() || j["frame"].get<long long>() < 1) ctx.fail("a frame is a whole number from 1");
    m.frame = j["frame"].get<long long>();
  } else {
    auto _ = ctx.at("time");
    m.time = number(j["time"], ctx);
    if (m.time < 0) ctx.fail("a time is not negative");
  }
  return m;
}

int enumValue(const engine::EnumInfo& info, const json& j, engine::LoadContext& ctx, std::string_view what) {
  const auto name = text(j, ctx);
  if (auto v = info.find(name)) return *v;
  std::string list;
  // Passing positions to nameOf relies on the enumeration's values running from 0 without gaps.
  for (int i = 0; i < static_cast<int>(info.values.size()); ++i) list += (i ? ", " : "") + std::string(info.nameOf(i));
  ctx.fail("unknown " + std::string(what) + " '" + name + "' (" + list + ")");
}

}  // namespace config

}  // namespace korvel::devices
