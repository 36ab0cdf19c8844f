#include "runtime/virtual_clock.hpp"

namespace vantro::runtime {

TimePoint VirtualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::chrono::system_clock::time_point VirtualClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - start_);
}

void VirtualClock::sleep_for(Duration d) {
  {
    std::lock_guard lock(mutex_);
    now_ += d;
  }
  // Everything due now runs at the wake (advance by nothing keeps now() where it is).
  advance(Duration::zero());
}

void VirtualClock::wake_at(TimePoint deadline, std::function<void()> fire) {
  std::lock_guard lock(mutex_);
  // Timers with equal deadlines fire in the order they were set.
  timers_.emplace(deadline, std::move(fire));
}

void VirtualClock::advance(Duration d) {
  std::unique_lock lock(mutex_);
  const TimePoint end = now_ + d;
  for (;;) {
    auto it = timers_.begin();
    if (it == timers_.end() || it->first > end) break;
    // A timer set for a time already past fires without moving the time back.
    if (it->first > now_) now_ = it->first;
    auto fire = std::move(it->second);
    timers_.erase(it);
    // Unlocked: the timer's task reads the time and sets the next timer.
    lock.unlock();
    fire();
    lock.lock();
  }
  now_ = end;
}

std::size_t VirtualClock::pending() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

std::optional<TimePoint> VirtualClock::next_deadline() const {
  std::lock_guard lock(mutex_);
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first;
}

}  // namespace vantro::runtime
