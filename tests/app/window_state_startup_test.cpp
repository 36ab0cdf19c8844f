// The window-state store in the running application: read while the application is built,
// applied as set-up creates the window, written from the exit event after the other services
// have stopped.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/command_line.hpp"
#include "app/window_state_service.hpp"
#include "harness.hpp"
#include "platform/window_state/saved_window_state.hpp"
#include "support/scratch_dir.hpp"

namespace vantro::app {
namespace {

namespace fs = std::filesystem;
using testing::AppRun;

// Gives each test its own scratch directory, and all runs made within one test share it. The saved
// file is thus the link between one launch and the next, and a new test starts with nothing saved.
class WindowStateStartup : public ::testing::Test {
 protected:
  fs::path dir() const { return root_ / "config" / "com.pelmora.desktop"; }
  fs::path file() const { return dir() / ".window-state.json"; }
  bool file_exists() const { return fs::exists(file()); }
  std::string file_text() const {
    std::ifstream in(file(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // The application with the store in its slot, keeping its file under the scratch directory.
  AppRun app() {
    AppRun run;
    // The callback keeps a pointer to the fixture, so a run must not outlive the test that made
    // it. The directory is handed over as a function, and the arguments are read when the services
    // are registered, which lets a test set run.args after calling app().
    run.services = [this](ServiceRegistry& registry, const Launch& launch) {
      WindowStateServiceOptions options;
      options.config_dir = [this]() -> Result<std::string> { return dir().string(); };
      // As the program's own services set it.
      options.show_windows = !starts_hidden(launch.args);
      registry.add(ServiceSlot::window_state, window_state_service(options));
    };
    return run;
  }

 private:
  vantro::testing::ScratchDir scratch_{"vantro-state-app"};
  // A reference into scratch_, so it has to be declared after it: members are initialised in the
  // order of declaration.
  const fs::path& root_ = scratch_.path();
};

// With no file to read, the window keeps its default size of 1280 by 860, is shown and gets the
// focus. That state is what the exit writes, under the window's label.
TEST_F(WindowStateStartup, FirstLaunchWritesOneEntryForTheMainWindowAtQuit) {
  AppRun run = app();
  EXPECT_EQ(run.run(), 0);
  auto states = platform::parse_window_states(file_text());
  ASSERT_TRUE(states) << file_text();
  ASSERT_EQ(states->size(), 1u);
  const auto& main = states->at("main");
  EXPECT_EQ(main.width, 1280u);
  EXPECT_EQ(main.height, 860u);
  EXPECT_TRUE(main.visible);
  EXPECT_NE(std::find(run.effects.begin(), run.effects.end(), "focus main"), run.effects.end());
}

// The first run moves, resizes and hides the window, and the second is a separate application that
// can learn of this through the file alone. Position, size and the hidden state must all come
// back.
TEST_F(WindowStateStartup, TheNextLaunchRestoresWhatTheLastExitWrote) {
  AppRun first = app();
  first.script = [](shell::HeadlessShell& shell) {
    shell.inject_move("main", {120, 90});
    shell.inject_resize("main", {1000, 700});
    (void)shell.hide("main");
  };
  ASSERT_EQ(first.run(), 0);

  AppRun second = app();
  second.inspect = [](shell::HeadlessShell& shell) {
    EXPECT_EQ(shell.window("main")->position, (shell::PhysicalPosition{120, 90}));
    EXPECT_EQ(shell.window("main")->inner_size, (shell::PhysicalSize{1000, 700}));
  };
  ASSERT_EQ(second.run(), 0);
  // Hidden at the last quit: the store neither shows nor focuses the window.
  EXPECT_EQ(std::find(second.effects.begin(), second.effects.end(), "focus main"),
            second.effects.end());
  EXPECT_EQ(std::find(second.effects.begin(), second.effects.end(), "show main"),
            second.effects.end());
}

// Looks for the file at two moments: while another service is being stopped, and when the process
// ends. Both flags start at the value that would fail, so a callback that is not called can't pass
// unnoticed.
TEST_F(WindowStateStartup, TheFileIsWrittenWhenTheExitIsReportedAfterTheOtherServicesStop) {
  bool written_before_others_stopped = true;
  bool written_when_process_ends = false;
  AppRun run = app();
  // Copied before run.services is replaced. The new callback calls this copy to register the
  // store, and calling run.services there would make it call itself.
  auto with_store = run.services;
  run.services = [&](ServiceRegistry& registry, const Launch& launch) {
    with_store(registry, launch);
    Service other;
    other.stop = [&](const AppHandle&) { written_before_others_stopped = file_exists(); };
    registry.add(ServiceSlot::dialogs, other);
  };
  // A platform whose loop never returns ends the process right after the exit event.
  run.configure = [&](shell::HeadlessShell& shell) {
    shell.at_process_end = [&] { written_when_process_ends = file_exists(); };
  };
  ASSERT_EQ(run.run(), 0);
  EXPECT_FALSE(written_before_others_stopped);
  EXPECT_TRUE(written_when_process_ends);
}

TEST_F(WindowStateStartup, ABadFileIsReadAsNothingSavedAndReplacedAtExit) {
  // No run has created the directory yet, and the stream below would fail to open a file in a
  // missing one.
  fs::create_directories(dir());
  // Well-formed JSON, but the entry has no size or position. The run must still end with 0, and
  // the rewritten file has the default width of 1280.
  std::ofstream(file()) << "{\"main\": {\"fullscreen\": false}}";
  AppRun run = app();
  ASSERT_EQ(run.run(), 0);
  auto states = platform::parse_window_states(file_text());
  ASSERT_TRUE(states) << file_text();
  EXPECT_EQ(states->at("main").width, 1280u);
}

TEST_F(WindowStateStartup, AHiddenStartAppliesTheSavedSizeButNeverShowsTheWindow) {
  // The pass without a saved state has to come first, since its own run leaves a file in the
  // shared directory.
  for (const bool saved : {false, true}) {
    if (saved) {
      AppRun first = app();
      first.script = [](shell::HeadlessShell& shell) { shell.inject_resize("main", {1000, 700}); };
      ASSERT_EQ(first.run(), 0);
    }
    AppRun run = app();
    run.args = {"vantro", "--hidden"};
    bool hidden = false;
    // Read from the script, while the application is running, so it tells how the window stood
    // after start-up.
    run.script = [&](shell::HeadlessShell& shell) { hidden = !shell.window("main")->visible; };
    ASSERT_EQ(run.run(), 0);
    EXPECT_TRUE(hidden) << (saved ? "with" : "without") << " a saved state";
    for (const char* effect : {"show main", "focus main"}) {
      EXPECT_EQ(std::find(run.effects.begin(), run.effects.end(), effect), run.effects.end())
          << effect << (saved ? " with" : " without") << " a saved state";
    }
    auto states = platform::parse_window_states(file_text());
    ASSERT_TRUE(states) << file_text();
    // The exit records the window as hidden, and in the second pass the restored width of 1000 is
    // written back, which shows that the saved size was applied although the window was not shown.
    EXPECT_FALSE(states->at("main").visible);
    if (saved) {
      EXPECT_EQ(states->at("main").width, 1000u);
    }
  }
}

}  // namespace
}  // namespace vantro::app
