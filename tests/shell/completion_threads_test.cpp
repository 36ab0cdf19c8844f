#include "shell/gtk/completion_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace vantro::shell {
namespace {

using namespace std::chrono_literals;

// Regression: teardown joined every completion thread, so a completion that parks until the
// process relaunches (the restart path) hung the program's exit forever.
TEST(CompletionThreads, TeardownDoesNotWaitForeverForAParkedCompletion) {
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  auto finished = std::make_shared<std::promise<void>>();
  auto done = finished->get_future();
  auto started = std::make_shared<std::promise<void>>();
  auto running = started->get_future();
  {
    CompletionThreads threads(50ms);
    threads.run([started, released, finished] {
      started->set_value();
      released.wait();
      finished->set_value();
    });
    running.wait();
  }  // returns although the completion is still parked
  EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
  release->set_value();
  done.wait();
}

TEST(CompletionThreads, SettleWaitsForARunningCompletionOffTheCallingThread) {
  std::atomic<bool> finished{false};
  std::thread::id ran_on;
  std::promise<void> release;
  auto released = release.get_future();
  std::promise<void> started;
  auto running = started.get_future();
  CompletionThreads threads(60s);
  threads.run([&] {
    ran_on = std::this_thread::get_id();
    started.set_value();
    released.wait();
    finished = true;
  });
  running.wait();
  std::thread releaser([&] { release.set_value(); });
  threads.settle();
  releaser.join();
  EXPECT_TRUE(finished);
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace vantro::shell
