#include "runtime/async_runtime.hpp"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/diagnostics.hpp"

namespace vantro::runtime {
namespace {

// A task's exception ends that task only, and says so: one line with what it threw.
void run_reporting(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    report_silent_failure("a background task failed", e.what());
  } catch (...) {
    report_silent_failure("a background task failed",
                          "it threw something that is not an exception");
  }
}

}  // namespace

BootClock::time_point BootClock::now() noexcept {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

struct Lifetime::State {
  std::mutex mutex;
  bool alive = true;
};

bool Lifetime::use(const std::function<void()>& fn) const {
  std::lock_guard lock(state_->mutex);
  if (!state_->alive) return false;
  fn();
  return true;
}

bool Lifetime::alive() const {
  std::lock_guard lock(state_->mutex);
  return state_->alive;
}

// Shared by the runtime object and its worker threads, which are detached: the last of them to
// let go frees it, so shutting down never joins a thread that is still inside a task.
struct AsyncRuntime::Pool {
  explicit Pool(std::size_t threads) : io(static_cast<int>(threads)), work(io.get_executor()) {}

  // Declared before the timers: they are destroyed first, while the context still exists.
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  // The timers wait on one descriptor of the boot clock, armed for the earliest deadline: a
  // deadline that passed while the machine slept is due the moment it wakes, with no polling.
  std::multimap<TimePoint, std::function<void()>> timers;
  std::unique_ptr<asio::posix::stream_descriptor> timer_fd;
  bool timer_waiting = false;

  mutable std::mutex mutex;  // guards timers, timer_fd, outstanding, stopped
  mutable std::condition_variable idle;
  std::size_t outstanding = 0;
  bool stopped = false;

  void finished() {
    std::lock_guard lock(mutex);
    if (--outstanding == 0) idle.notify_all();
  }

  // With the mutex held.
  bool ensure_timer_fd() {
    if (timer_fd) return true;
    const int fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) return false;
    timer_fd = std::make_unique<asio::posix::stream_descriptor>(io, fd);
    return true;
  }

  // With the mutex held: the descriptor rings at the earliest deadline (at once if it has
  // passed), and one wait for it is outstanding.
  void arm() {
    if (timers.empty() || !timer_fd) return;
    const auto since_boot = timers.begin()->first.time_since_epoch();
    itimerspec when{};
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_boot);
    when.it_value.tv_sec = secs.count();
    when.it_value.tv_nsec = static_cast<long>((since_boot - secs).count());
    // Zero would disarm the descriptor: a deadline at or before boot is due now.
    if (when.it_value.tv_sec <= 0 && when.it_value.tv_nsec <= 0) when.it_value.tv_nsec = 1;
    ::timerfd_settime(timer_fd->native_handle(), TFD_TIMER_ABSTIME, &when, nullptr);
    if (timer_waiting) return;
    timer_waiting = true;
    timer_fd->async_wait(asio::posix::stream_descriptor::wait_read,
                         [this](const asio::error_code& ec) { on_timer(ec); });
  }

  void on_timer(const asio::error_code& ec) {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mutex);
      timer_waiting = false;
      if (stopped || ec || !timer_fd) return;
      std::uint64_t expirations = 0;
      (void)!::read(timer_fd->native_handle(), &expirations, sizeof expirations);
      const TimePoint now = Clock::now();
      while (!timers.empty() && timers.begin()->first <= now) {
        due.push_back(std::move(timers.begin()->second));
        timers.erase(timers.begin());
      }
      arm();
    }
    for (auto& fire : due) fire();
  }
};

AsyncRuntime::AsyncRuntime(Options options)
    : pool_(std::make_shared<Pool>(options.threads == 0 ? 1 : options.threads)),
      life_(std::make_shared<Lifetime::State>()),
      time_(options.time) {
  const std::size_t threads = options.threads == 0 ? 1 : options.threads;
  for (std::size_t i = 0; i < threads; ++i) {
    try {
      std::thread([pool = pool_] { pool->io.run(); }).detach();
    } catch (const std::system_error&) {
      // Fewer workers than asked for; the first one is the one that matters.
      if (i == 0) throw;
    }
  }
}

AsyncRuntime::~AsyncRuntime() {
  shutdown();
}

void AsyncRuntime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(pool_->mutex);
    if (pool_->stopped) return;
    ++pool_->outstanding;
  }
  // The handler runs only inside io.run(), whose thread keeps the pool alive.
  Pool* pool = pool_.get();
  asio::post(pool_->io, [pool, task = std::move(task)] {
    struct Done {
      Pool* pool;
      ~Done() { pool->finished(); }
    } done{pool};
    run_reporting(task);
  });
}

void AsyncRuntime::spawn_blocking(std::function<void()> task) {
  {
    std::lock_guard lock(pool_->mutex);
    if (pool_->stopped) return;
    ++pool_->outstanding;
  }
  try {
    std::thread([pool = pool_, task = std::move(task)] {
      struct Done {
        Pool* pool;
        ~Done() { pool->finished(); }
      } done{pool.get()};
      run_reporting(task);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the task is dropped, as after a shutdown.
    pool_->finished();
  }
}

void AsyncRuntime::spawn_at(TimePoint deadline, std::function<void()> task) {
  Lifetime life(life_);
  auto guarded = [life, task = std::move(task)] {
    (void)life.use([&task] { run_reporting(task); });
  };
  if (time_) {
    time_->wake_at(deadline, std::move(guarded));
    return;
  }
  std::lock_guard lock(pool_->mutex);
  // Without a timer descriptor (a kernel without the boot clock's timers) the task never runs,
  // as after a shutdown.
  if (pool_->stopped || !pool_->ensure_timer_fd()) return;
  pool_->timers.emplace(deadline, std::move(guarded));
  pool_->arm();
}

TimePoint AsyncRuntime::now() const {
  return time_ ? time_->now() : Clock::now();
}

std::chrono::system_clock::time_point AsyncRuntime::wall_now() const {
  return time_ ? time_->wall_now() : std::chrono::system_clock::now();
}

Lifetime AsyncRuntime::lifetime() const {
  return Lifetime(life_);
}

void AsyncRuntime::shutdown() {
  {
    std::lock_guard lock(life_->mutex);
    life_->alive = false;
  }
  std::multimap<TimePoint, std::function<void()>> dropped;
  {
    std::lock_guard lock(pool_->mutex);
    if (pool_->stopped) return;
    pool_->stopped = true;
    dropped.swap(pool_->timers);
    if (pool_->timer_fd) {
      asio::error_code ignored;
      pool_->timer_fd->cancel(ignored);
    }
    pool_->work.reset();
    pool_->io.stop();
  }
  // Outside the lock: a task's captures may hold what takes it.
  dropped.clear();
}

bool AsyncRuntime::wait_idle(Duration timeout) const {
  std::unique_lock lock(pool_->mutex);
  return pool_->idle.wait_for(lock, timeout, [&] { return pool_->outstanding == 0; });
}

}  // namespace vantro::runtime
