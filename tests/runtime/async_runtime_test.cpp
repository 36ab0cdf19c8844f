// The background runtime's tasks: one that throws leaves one line with what it threw, and the
// runtime goes on with the next.
#include "runtime/async_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "runtime/virtual_clock.hpp"

namespace vantro::runtime {
namespace {

using namespace std::chrono_literals;

TEST(AsyncRuntime, ATaskThatThrowsLeavesOneLineAndTheNextStillRuns) {
  VirtualClock clock;
  AsyncRuntime runtime(AsyncRuntime::Options{1, &clock});
  const struct {
    const char* what;
    std::function<void(std::function<void()>)> start;
  } ways[] = {
      {"spawn", [&](std::function<void()> task) { runtime.spawn(std::move(task)); }},
      {"spawn_blocking",
       [&](std::function<void()> task) { runtime.spawn_blocking(std::move(task)); }},
      {"spawn_at",
       [&](std::function<void()> task) {
         runtime.spawn_at(clock.now() + 1s, std::move(task));
         clock.advance(1s);
       }},
  };
  for (const auto& way : ways) {
    std::atomic<int> after{0};
    ::testing::internal::CaptureStderr();
    // One at a time: blocking tasks each have a thread of their own.
    for (auto task : std::initializer_list<std::function<void()>>{
             [] { throw std::runtime_error("the disk is full"); }, [] { throw 42; },
             [&] { ++after; }}) {
      way.start(task);
      ASSERT_TRUE(runtime.wait_idle(10s)) << way.what;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "vantro: a background task failed: the disk is full\n"
              "vantro: a background task failed: it threw something that is not an exception\n")
        << way.what;
    EXPECT_EQ(after.load(), 1) << way.what;
  }
}

}  // namespace
}  // namespace vantro::runtime
