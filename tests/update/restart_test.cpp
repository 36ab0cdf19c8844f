#include "update/restart.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>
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
// The death-test child runs the test anew and ends in that exec, so it never gets to remove a
// directory of its own: it takes its parent's, which comes through the environment.
constexpr const char* kRecordDirVariable = "VANTRO_RESTART_RECORD_DIR";

void relaunch_into_recorder(const fs::path& record) {
  set_launch_arguments("/bin/sh",
                       {"-c", "printf '%s|' \"$0\" \"$@\" > " + quote(record), "one", "two words"});
}

class UpdateRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const char* inherited = std::getenv(kRecordDirVariable)) {
      record_dir_ = inherited;
    } else {
      dir_.emplace();
      record_dir_ = dir_->path();
      ::setenv(kRecordDirVariable, record_dir_.c_str(), 1);
    }
  }
  void TearDown() override {
    if (dir_) ::unsetenv(kRecordDirVariable);
  }
  fs::path record(std::string_view name) const { return record_dir_ / name; }

 private:
  std::optional<ScratchDir> dir_;  // only in the test's own process
  fs::path record_dir_;
};

TEST_F(UpdateRestartTest, FromAnotherThreadEndsTheLoopThenRelaunchesAfterIt) {
  const fs::path record = this->record("record");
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
  for (bool ui : {true, false}) {
    const fs::path record = this->record(ui ? "ui" : "undeliverable");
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
