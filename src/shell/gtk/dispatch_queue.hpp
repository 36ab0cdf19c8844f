#pragma once
// The UI-thread queue: any thread appends, one idle source on the GLib main context drains it
// in request order. The queue owns every closure, so work still queued when the loop ends is
// destroyed without running and nothing leaks.
#include <glib.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace vantro::shell {

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
 public:
  static std::shared_ptr<DispatchQueue> create() {
    return std::shared_ptr<DispatchQueue>(new DispatchQueue());
  }
  ~DispatchQueue();

  // Any thread. After close() the closure is destroyed at once.
  void push(std::function<void()> fn);
  // UI thread, once, when the shell goes: drops what is queued and detaches the idle source.
  void close();

 private:
  DispatchQueue() = default;
  static gboolean drain(gpointer self);
  static void release(gpointer self);

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  guint source_ = 0;  // the idle source while one is attached
  bool closed_ = false;
};

}  // namespace vantro::shell
