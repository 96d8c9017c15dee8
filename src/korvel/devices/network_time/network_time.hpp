#pragma once
// The device's clock and a network-time client, stand-ins for the platform's.
//
// DeviceClock: the device's UTC time and its local time zone. By default the machine's; a
// scene can fix them so runs repeat: {"type": "DeviceClockSettings", "utc": "2024-05-01T14:03:59Z",
// "utcOffsetMinutes": 180} starts the clock there when the scene loads, and it then advances
// with the game's time.
//
// NetworkTimeService: asks "the network" for the UTC time and checks the connection; the
// answers arrive on the main thread at the start of a later frame, never inside the call. A
// scene scripts them with {"type": "NetworkTimeServer", "utc": "…", "error": "", "connected":
// true, "delayFrames": 1}: without a server the time is the device clock's UTC and the device
// is connected; a non-empty `error` makes every time request fail with that text.

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "korvel/engine/reflection.hpp"
#include "korvel/engine/world.hpp"

namespace korvel::devices {

using UtcTime = std::chrono::sys_time<std::chrono::milliseconds>;

// "2024-05-01T14:03:59Z" (seconds and fraction optional, "Z" or no zone for UTC).
std::optional<UtcTime> parseUtc(std::string_view text);

class DeviceClock {
 public:
  explicit DeviceClock(engine::World& world) : world_(world) {}
  UtcTime utcNow() const;
  // Local time as a calendar reading.
  std::chrono::local_time<std::chrono::milliseconds> toLocal(UtcTime t) const;
  std::chrono::local_time<std::chrono::milliseconds> localNow() const { return toLocal(utcNow()); }

  // Fixes the clock: `utc` at the current game time, advancing with it; an offset in minutes
  // east of UTC (nothing: the machine's zone).
  void set(std::optional<UtcTime> utc, std::optional<int> utcOffsetMinutes);

 private:
  engine::World& world_;
  std::optional<UtcTime> start_;
  double startGameTime_ = 0;
  std::optional<int> offset_;
};

class DeviceClockSettings final : public engine::Component {
 public:
  std::string utc;            // empty: the machine's time
  int utcOffsetMinutes = 0;
  bool machineZone = false;   // true: the machine's time zone instead of the offset
  void awake() override;
  static void describe(engine::ComponentBuilder<DeviceClockSettings>& b);
};

class NetworkTimeService final : public engine::System {
 public:
  explicit NetworkTimeService(engine::World& world) : world_(world) {}
  static NetworkTimeService& of(engine::World& world) { return world.state<NetworkTimeService>(); }

  struct Script {
    std::optional<UtcTime> utc;  // nothing: the device clock's UTC time
    std::string error;           // non-empty: time requests fail with it
    bool connected = true;
    int delayFrames = 1;
  };
  void configure(Script script) { script_ = std::move(script); }

  using TimeAnswer = std::function<void(bool success, const std::string& error, UtcTime time)>;
  using ConnectionAnswer = std::function<void(bool connected)>;
  void getUtcTime(TimeAnswer answer);
  void checkConnection(ConnectionAnswer answer);

  void beginFrame() override;

 private:
  engine::World& world_;
  Script script_;
  struct Pending {
    long long dueFrame;
    std::function<void()> deliver;
  };
  std::deque<Pending> queue_;
};

class NetworkTimeServer final : public engine::Component {
 public:
  std::string utc;
  std::string error;
  bool connected = true;
  int delayFrames = 1;
  void awake() override;
  static void describe(engine::ComponentBuilder<NetworkTimeServer>& b);
};

void registerNetworkTime(engine::TypeRegistry& types);

}  // namespace korvel::devices
