#pragma once
// The asynchronous runtime: a few worker threads that run background tasks, and timers that
// start tasks at a point in time that counts the machine's sleep (BootClock). Time comes from a
// TimeSource: the boot clock through a timer descriptor of that clock in the program, a
// VirtualClock that a test moves by hand.
//
// Shutdown never waits for a running task (an update run can sit in a network read for as long
// as the peer likes), so a task must not reach anything the application frees at exit on its
// own: it reaches the application only inside Lifetime::use(), which shutdown() closes.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "runtime/boot_clock.hpp"

namespace vantro::runtime {

using Clock = BootClock;
using TimePoint = Clock::time_point;
using Duration = Clock::duration;

// Where timers take their time from. The runtime hands every timer to its source; the source
// calls fire() once its time has reached the deadline.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual TimePoint now() const = 0;
  // The calendar time now, for deadlines a peer gives as a date.
  virtual std::chrono::system_clock::time_point wall_now() const {
    return std::chrono::system_clock::now();
  }
  // Any thread. fire() may be called on any thread, at most once.
  virtual void wake_at(TimePoint deadline, std::function<void()> fire) = 0;
};

// A shared token of the runtime's life, cheap to copy into tasks and callbacks.
class Lifetime {
 public:
  // Runs fn unless the runtime has shut down, and holds off the shutdown while fn runs (keep fn
  // short: a shell request, not a download). Returns whether fn ran. Any thread; not reentrant.
  bool use(const std::function<void()>& fn) const;
  bool alive() const;

 private:
  friend class AsyncRuntime;
  struct State;
  explicit Lifetime(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class AsyncRuntime {
 public:
  struct Options {
    std::size_t threads = 2;
    // Null: the boot clock, with its own timer descriptor. Not owned; must outlive the runtime.
    TimeSource* time = nullptr;
  };

  explicit AsyncRuntime(Options options);
  AsyncRuntime() : AsyncRuntime(Options{}) {}
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  // Any thread: runs task on a worker thread. Does nothing once shut down.
  void spawn(std::function<void()> task);
  // Any thread: runs a task that may block for as long as it likes (a network read without a
  // time-out, an install) on a thread of its own, so it never holds up the workers that timers
  // and short tasks need. Does nothing once shut down.
  void spawn_blocking(std::function<void()> task);
  // Any thread: runs task once the time source has reached deadline. A timer task runs inside
  // Lifetime::use(), so it may reach the application directly; keep it short (start work with
  // spawn()). With the boot clock it runs on a worker thread, at once if the deadline passed
  // while the machine slept; a virtual clock runs it on the thread that advances the clock.
  void spawn_at(TimePoint deadline, std::function<void()> task);
  TimePoint now() const;
  std::chrono::system_clock::time_point wall_now() const;
  Lifetime lifetime() const;

  // Closes the lifetime (waiting only for a use() in progress), cancels the timers and drops the
  // tasks not yet started, and returns without waiting for running tasks: their threads end on
  // their own when the tasks return. Any thread but a worker's; a second call does nothing.
  void shutdown();

  // For tests: waits until no spawned task (blocking ones included) is queued or running, up to
  // timeout. Returns whether
  // that point was reached.
  bool wait_idle(Duration timeout) const;

 private:
  struct Pool;
  std::shared_ptr<Pool> pool_;
  std::shared_ptr<Lifetime::State> life_;
  TimeSource* time_;
};

}  // namespace vantro::runtime
