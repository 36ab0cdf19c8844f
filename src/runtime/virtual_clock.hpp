#pragma once
// Virtual steady time for tests: nothing happens until the test advances the clock, and then the
// timers fall due in deadline order, each at its own deadline, on the advancing thread.
#include <map>
#include <mutex>
#include <optional>

#include "runtime/async_runtime.hpp"

namespace vantro::runtime {

class VirtualClock final : public TimeSource {
 public:
  explicit VirtualClock(TimePoint start = TimePoint{} + std::chrono::hours(1000)) : now_(start) {}

  TimePoint now() const override;
  void wake_at(TimePoint deadline, std::function<void()> fire) override;

  // Moves time forward by d. Every timer whose deadline falls within runs, in deadline order,
  // with now() at its deadline; timers those set within the window run too.
  void advance(Duration d);
  // The deadlines still waiting.
  std::size_t pending() const;
  std::optional<TimePoint> next_deadline() const;

 private:
  mutable std::mutex mutex_;
  TimePoint now_;
  std::multimap<TimePoint, std::function<void()>> timers_;
};

}  // namespace vantro::runtime
