#pragma once
// The dialog service's threads: each completion runs on a thread of its own, off the UI thread.
// A completion may never return (a restart parks its thread until the UI thread relaunches the
// program), so teardown waits only a short while for running completions and never joins one
// forever; threads are detached and share only a counter with their owner.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace vantro::shell {

class CompletionThreads {
 public:
  explicit CompletionThreads(std::chrono::milliseconds grace = std::chrono::seconds(1));
  CompletionThreads(const CompletionThreads&) = delete;
  CompletionThreads& operator=(const CompletionThreads&) = delete;
  ~CompletionThreads() { settle(); }

  // Any thread: runs fn on a new thread.
  void run(std::function<void()> fn);
  // Waits until no completion is running, or the grace period has passed.
  void settle();

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
  };
  std::shared_ptr<State> state_;
  std::chrono::milliseconds grace_;
};

}  // namespace vantro::shell
