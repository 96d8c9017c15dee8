#pragma once
// The service's notion of "now". Sessions expire against it, data records are stamped with it,
// and tests move it forward instead of sleeping.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace korvel::emulator {

using Millis = std::int64_t;  // milliseconds since the Unix epoch, UTC

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Millis now() const = 0;
};

class SystemClock final : public Clock {
 public:
  Millis now() const override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
};

// A clock that only moves when told to; safe to move from a test thread while the service runs.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Millis start = 1'767'225'600'000)  // 2026-01-01T00:00:00Z
      : now_(start) {}
  Millis now() const override { return now_.load(); }
  void set(Millis t) { now_.store(t); }
  void advance(std::chrono::milliseconds d) { now_.fetch_add(d.count()); }

 private:
  std::atomic<Millis> now_;
};

}  // namespace korvel::emulator
