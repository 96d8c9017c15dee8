/*
 * Provides the UTC and local time of the device, and answers network-time and connection requests
 * from a script. DeviceClock either counts from a fixed start with the game time or reads the
 * machine's clock, passing machine readings through the Recorder when there is one.
 * NetworkTimeService takes its time from the script or else from DeviceClock, queues the answer
 * with a due frame, and delivers it in beginFrame. The two settings components parse their text
 * with parseUtc and hand the result over in awake.
 */
#include "korvel/devices/network_time/network_time.hpp"

#include <charconv>
#include <ctime>

#include "korvel/engine/recording.hpp"
#include "korvel/devices/registration.hpp"

namespace korvel::devices {

// Reads fixed columns from the left, then the optional parts while moving `at` along. Text that
// doesn't fit the pattern to its very end gives nothing.
std::optional<UtcTime> parseUtc(std::string_view s) {
  // yyyy-MM-ddTHH:mm[:ss[.fff]][Z]
  auto number = [&](std::size_t at, std::size_t len, int& out) {
    if (at + len > s.size()) return false;
    auto [p, ec] = std::from_chars(s.data() + at, s.data() + at + len, out);
    // from_chars stops at the first character that isn't a digit, so the end pointer is compared
    // too; otherwise "5x" would pass as 5.
    return ec == std::errc() && p == s.data() + at + len;
  };
  int y, mo, d, h, mi, sec = 0, ms = 0;
  // The length test comes before the separators are indexed, the last of them at 13. Sixteen
  // characters are the shortest form, up to the minutes.
  if (!number(0, 4, y) || s.size() < 16 || s[4] != '-' || !number(5, 2, mo) || s[7] != '-' || !number(8, 2, d) ||
      (s[10] != 'T' && s[10] != ' ') || !number(11, 2, h) || s[13] != ':' || !number(14, 2, mi))
    return std::nullopt;
  std::size_t at = 16;
  if (at < s.size() && s[at] == ':') {
    if (!number(at + 1, 2, sec)) return std::nullopt;
    at += 3;
    if (at < s.size() && s[at] == '.') {
      std::size_t end = at + 1;
      while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
      if (end == at + 1) return std::nullopt;
      // Only the first three fraction digits count, padded on the right to make milliseconds: ".5"
      // becomes "500" and ".1239" becomes "123".
      std::string digits(s.substr(at + 1, std::min<std::size_t>(end - at - 1, 3)));
      digits.resize(3, '0');
      ms = std::stoi(digits);
      at = end;
    }
  }
  if (at < s.size() && s[at] == 'Z') ++at;
  // Leftover text fails the parse, so a zone such as "+03:00" is refused rather than read as UTC.
  if (at != s.size()) return std::nullopt;
  using namespace std::chrono;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Must precede the conversion below, which would turn an impossible date such as 30 February
  // into some other day. Second 60 is refused as well.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  return sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} + milliseconds{ms};
}

// ---- clock ----

UtcTime DeviceClock::utcNow() const {
  using namespace std::chrono;
  // A fixed clock depends only on the game time, so it returns before the recorder is involved.
  // Started at game time 2.0 and read at 3.5, it is 1500 ms past start_.
  if (start_) return *start_ + milliseconds(static_cast<long long>((world_.time.time - startGameTime_) * 1000.0));
  auto now = time_point_cast<milliseconds>(system_clock::now());
  // The machine's clock reaches the run from outside its documents: a recording keeps it.
  if (auto* r = engine::Recorder::of(world_))
    now = UtcTime(milliseconds(r->outside("clock.utc", now.time_since_epoch().count(), "machine clock reading").get<long long>()));
  return now;
}

std::chrono::local_time<std::chrono::milliseconds> DeviceClock::toLocal(UtcTime t) const {
  using namespace std::chrono;
  long long offsetSeconds;
  if (offset_) {
    offsetSeconds = *offset_ * 60LL;
  } else {
    // The zone is looked up for the moment t, not for the present, so daylight saving follows the
    // date being converted.
    const std::time_t tt = system_clock::to_time_t(time_point_cast<system_clock::duration>(t));
    std::tm local{};
    localtime_r(&tt, &local);
    offsetSeconds = local.tm_gmtoff;
    if (auto* r = engine::Recorder::of(world_))
      offsetSeconds = r->outside("clock.zone", offsetSeconds, "machine time zone reading").get<long long>();
  }
  return local_time<milliseconds>{t.time_since_epoch() + seconds{offsetSeconds}};
}

void DeviceClock::set(std::optional<UtcTime> utc, std::optional<int> utcOffsetMinutes) {
  start_ = utc;
  // Pairs the start with the game time of this call; utcNow() adds only what has passed since.
  // Setting the clock again restarts the count.
  startGameTime_ = world_.time.time;
  offset_ = utcOffsetMinutes;
}

void DeviceClockSettings::awake() {
  auto& clock = world().state<DeviceClock>();
  const auto t = parseUtc(utc);
  // Unreadable text is logged and leaves t empty, so the clock runs on machine time just as it
  // does for empty text.
  if (!utc.empty() && !t) world().log.error("DeviceClockSettings: '" + utc + "' is not a UTC time (yyyy-MM-ddTHH:mm:ssZ)");
  clock.set(t, machineZone ? std::nullopt : std::optional<int>(utcOffsetMinutes));
}

void DeviceClockSettings::describe(engine::ComponentBuilder<DeviceClockSettings>& b) {
  b.field("utc", &DeviceClockSettings::utc);
  b.field("utcOffsetMinutes", &DeviceClockSettings::utcOffsetMinutes);
  b.field("machineZone", &DeviceClockSettings::machineZone);
}

// ---- network time ----

void NetworkTimeService::getUtcTime(TimeAnswer answer) {
  // Script and time are both fixed at the request. Reconfiguring while an answer waits doesn't
  // alter it, and the time delivered is that of the asking, not of the delivery.
  const auto script = script_;
  const auto now = script.utc ? *script.utc : world_.state<DeviceClock>().utcNow();
  // A delay of 0 or less still counts as one frame: asked in frame 10, the answer is due in frame
  // 11.
  queue_.push_back({world_.time.frameCount + std::max(1, script.delayFrames), [answer, script, now] {
                      if (!script.error.empty()) answer(false, script.error, UtcTime{});
                      else answer(true, {}, now);
                    }});
}

void NetworkTimeService::checkConnection(ConnectionAnswer answer) {
  const bool connected = script_.connected;
  queue_.push_back({world_.time.frameCount + std::max(1, script_.delayFrames), [answer, connected] { answer(connected); }});
}

void NetworkTimeService::beginFrame() {
  // In the order asked; an answer may ask again, for a later frame.
  std::deque<Pending> later;
  // The queue is emptied before any answer runs, because an answer may call getUtcTime or
  // checkConnection, and pushing into the deque being walked would invalidate the loop.
  auto due = std::move(queue_);
  queue_.clear();
  for (auto& p : due) {
    if (p.dueFrame <= world_.time.frameCount) p.deliver();
    else later.push_back(std::move(p));
  }
  // Requests made by the answers go behind the older ones still waiting, which keeps the order of
  // asking.
  for (auto& p : queue_) later.push_back(std::move(p));
  queue_ = std::move(later);
}

void NetworkTimeServer::awake() {
  NetworkTimeService::Script s;
  if (!utc.empty()) {
    s.utc = parseUtc(utc);
    // After the error s.utc stays empty, so requests fall back to the device clock.
    if (!s.utc) world().log.error("NetworkTimeServer: '" + utc + "' is not a UTC time (yyyy-MM-ddTHH:mm:ssZ)");
  }
  s.error = error;
  s.connected = connected;
  s.delayFrames = delayFrames;
  NetworkTimeService::of(world()).configure(std::move(s));
}

void NetworkTimeServer::describe(engine::ComponentBuilder<NetworkTimeServer>& b) {
  b.field("utc", &NetworkTimeServer::utc);
  b.field("error", &NetworkTimeServer::error);
  b.field("connected", &NetworkTimeServer::connected);
  b.field("delayFrames", &NetworkTimeServer::delayFrames);
}

void registerNetworkTime(engine::TypeRegistry& types) {
  types.component<DeviceClockSettings>();
  types.component<NetworkTimeServer>();
}

}  // namespace korvel::devices
