#include "runtime/async_runtime.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <thread>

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
  std::list<asio::steady_timer> timers;

  mutable std::mutex mutex;  // guards timers, outstanding, stopped
  mutable std::condition_variable idle;
  std::size_t outstanding = 0;
  bool stopped = false;

  void finished() {
    std::lock_guard lock(mutex);
    if (--outstanding == 0) idle.notify_all();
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
  if (pool_->stopped) return;
  auto it = pool_->timers.emplace(pool_->timers.end(), pool_->io, deadline);
  Pool* pool = pool_.get();
  it->async_wait([pool, it, guarded = std::move(guarded)](const asio::error_code& ec) {
    {
      std::lock_guard lock(pool->mutex);
      if (pool->stopped) return;
      pool->timers.erase(it);
    }
    if (!ec) guarded();
  });
}

TimePoint AsyncRuntime::now() const {
  return time_ ? time_->now() : Clock::now();
}

Lifetime AsyncRuntime::lifetime() const {
  return Lifetime(life_);
}

void AsyncRuntime::shutdown() {
  {
    std::lock_guard lock(life_->mutex);
    life_->alive = false;
  }
  std::lock_guard lock(pool_->mutex);
  if (pool_->stopped) return;
  pool_->stopped = true;
  for (auto& timer : pool_->timers) timer.cancel();
  pool_->work.reset();
  pool_->io.stop();
}

bool AsyncRuntime::wait_idle(Duration timeout) const {
  std::unique_lock lock(pool_->mutex);
  return pool_->idle.wait_for(lock, timeout, [&] { return pool_->outstanding == 0; });
}

}  // namespace vantro::runtime
