#include "update/restart.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support.hpp"

namespace vantro::update {
namespace {

using namespace vantro::update::testing;

struct FakeHost : RestartHost {
  bool ui = false;
  bool deliverable = true;
  std::promise<int> exit_code;
  bool cleaned = false;
  bool is_ui_thread() const override { return ui; }
  Result<void> request_exit(int code) override {
    if (!deliverable) return fail(ErrorKind::platform, "loop gone");
    exit_code.set_value(code);
    return {};
  }
  void run_exit_cleanup() override { cleaned = true; }
};

// The relaunched "program" is a shell that records its arguments, so the test sees the exec.
// The death-test child runs the test anew, so the record's path comes through the environment.
fs::path record_path(const fs::path& fresh) {
  if (const char* inherited = std::getenv("VANTRO_RESTART_RECORD")) return inherited;
  ::setenv("VANTRO_RESTART_RECORD", fresh.c_str(), 1);
  return fresh;
}

void relaunch_into_recorder(const fs::path& record) {
  set_launch_arguments("/bin/sh",
                       {"-c", "printf '%s|' \"$0\" \"$@\" > " + quote(record), "one", "two words"});
}

class UpdateRestartTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void TearDown() override { ::unsetenv("VANTRO_RESTART_RECORD"); }
  ScratchDir dir_;
};

TEST_F(UpdateRestartTest, FromAnotherThreadEndsTheLoopThenRelaunchesAfterIt) {
  const fs::path record = record_path(dir_ / "record");
  EXPECT_EXIT(
      {
        relaunch_into_recorder(record);
        FakeHost host;
        auto code = host.exit_code.get_future();
        std::thread([&host] { restart_app(host); }).detach();
        // The "event loop" ends with the code it was asked for; main() then relaunches.
        if (code.get() != kRestartExitCode || !relaunch_marked() || host.cleaned) std::_Exit(3);
        relaunch_if_marked();
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(record), "one|two words|");
}

TEST_F(UpdateRestartTest, OnTheUiThreadOrUndeliverableRelaunchesAtOnce) {
  const fs::path base = record_path(dir_.path());
  for (bool ui : {true, false}) {
    const fs::path record = base / (ui ? "ui" : "undeliverable");
    EXPECT_EXIT(
        {
          relaunch_into_recorder(record);
          FakeHost host;
          host.ui = ui;
          host.deliverable = false;
          restart_app(host);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file(record), "one|two words|");
  }
}

TEST_F(UpdateRestartTest, NoMarkNoRelaunch) {
  EXPECT_FALSE(relaunch_marked());
  relaunch_if_marked();  // returns
  SUCCEED();
}

}  // namespace
}  // namespace vantro::update
