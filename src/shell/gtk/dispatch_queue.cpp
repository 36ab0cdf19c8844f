#include "shell/gtk/dispatch_queue.hpp"

#include <utility>

namespace vantro::shell {

DispatchQueue::~DispatchQueue() = default;

void DispatchQueue::push(std::function<void()> fn) {
  std::unique_lock lock(mutex_);
  if (closed_) {
    lock.unlock();
    return;  // fn is destroyed here, outside the lock
  }
  queue_.push_back(std::move(fn));
  if (source_ != 0) return;
  // The source keeps the queue alive through its own reference, released by its destroy notify.
  auto* keep = new std::shared_ptr<DispatchQueue>(shared_from_this());
  source_ =
      g_idle_add_full(G_PRIORITY_DEFAULT, &DispatchQueue::drain, keep, &DispatchQueue::release);
}

gboolean DispatchQueue::drain(gpointer data) {
  auto& self = **static_cast<std::shared_ptr<DispatchQueue>*>(data);
  // Run what was queued when this pass began, one at a time, so a closure that dispatches more
  // work does not starve the rest of the loop; later work waits for the next pass.
  std::size_t budget = 0;
  {
    std::lock_guard lock(self.mutex_);
    budget = self.queue_.size();
  }
  while (budget-- > 0) {
    std::function<void()> fn;
    {
      std::lock_guard lock(self.mutex_);
      if (self.closed_ || self.queue_.empty()) break;
      fn = std::move(self.queue_.front());
      self.queue_.pop_front();
    }
    fn();
  }
  std::lock_guard lock(self.mutex_);
  if (!self.closed_ && !self.queue_.empty()) return G_SOURCE_CONTINUE;
  self.source_ = 0;
  return G_SOURCE_REMOVE;
}

void DispatchQueue::release(gpointer data) {
  delete static_cast<std::shared_ptr<DispatchQueue>*>(data);
}

void DispatchQueue::close() {
  std::deque<std::function<void()>> dropped;
  guint source = 0;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
    source = std::exchange(source_, 0);
  }
  if (source != 0) g_source_remove(source);
}

}  // namespace vantro::shell
