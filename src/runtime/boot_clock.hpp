#pragma once
// Time that goes on while the machine sleeps (Linux's CLOCK_BOOTTIME). The steady clock stops
// during a suspend, so a laptop asleep 18 hours a day would see a 6-hour period last a day;
// measured on this clock, a period that ended during the sleep is over as soon as it wakes.
#include <chrono>

namespace vantro::runtime {

struct BootClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

}  // namespace vantro::runtime
