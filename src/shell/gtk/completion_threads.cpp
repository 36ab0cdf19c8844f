#include "shell/gtk/completion_threads.hpp"

#include <thread>
#include <utility>

namespace vantro::shell {

CompletionThreads::CompletionThreads(std::chrono::milliseconds grace)
    : state_(std::make_shared<State>()), grace_(grace) {}

void CompletionThreads::run(std::function<void()> fn) {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->running;
  }
  std::thread([state = state_, fn = std::move(fn)]() mutable {
    {
      // The closure goes before the count does, so what it holds is released by the time
      // settle() sees the completion finished.
      auto completion = std::move(fn);
      completion();
    }
    {
      std::lock_guard lock(state->mutex);
      --state->running;
    }
    state->idle.notify_all();
  }).detach();
}

void CompletionThreads::settle() {
  std::unique_lock lock(state_->mutex);
  state_->idle.wait_for(lock, grace_, [this] { return state_->running == 0; });
}

}  // namespace vantro::shell
