#pragma once
// Virtual time for tests: nothing happens until the test advances the clock, and then the timers
// fall due in deadline order, each at its own deadline, on the advancing thread. The machine
// can also sleep: time passes with nothing running, and what fell due runs at the wake.
#include <map>
#include <mutex>
#include <optional>

#include "runtime/async_runtime.hpp"

namespace vantro::runtime {

class VirtualClock final : public TimeSource {
 public:
  // 2026-03-02 08:00 UTC, a Monday morning, unless a test says otherwise.
  static constexpr std::chrono::sys_seconds kDefaultWallStart{std::chrono::seconds(1772438400)};

  explicit VirtualClock(TimePoint start = TimePoint{} + std::chrono::hours(1000),
                        std::chrono::system_clock::time_point wall_start = kDefaultWallStart)
      : start_(start), wall_start_(wall_start), now_(start) {}

  TimePoint now() const override;
  std::chrono::system_clock::time_point wall_now() const override;
  void wake_at(TimePoint deadline, std::function<void()> fire) override;

  // Moves time forward by d. Every timer whose deadline falls within runs, in deadline order,
  // with now() at its deadline; timers those set within the window run too.
  void advance(Duration d);
  // The machine sleeps for d: nothing runs while it does; on waking, every timer that fell due
  // runs, in deadline order, with now() at the wake.
  void sleep_for(Duration d);
  // The deadlines still waiting.
  std::size_t pending() const;
  std::optional<TimePoint> next_deadline() const;

 private:
  mutable std::mutex mutex_;
  const TimePoint start_;
  const std::chrono::system_clock::time_point wall_start_;
  TimePoint now_;
  std::multimap<TimePoint, std::function<void()>> timers_;
};

}  // namespace vantro::runtime
