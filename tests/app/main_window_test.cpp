// The main window and the two operations that bring it forward, on the headless shell.
#include "window/main_window.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "config/app_config.hpp"
#include "shell/headless/headless_shell.hpp"

namespace vantro::window {
namespace {

// Runs each TEST_P twice: the parameter is false for calls on the test's own thread and true for
// calls from a worker. Every test gets a fresh configuration and shell but no window, so a test
// that needs the main window creates it first.
class MainWindow : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    config_ = *config::AppConfig::create(config::product_settings());
    shell_ = std::move(*shell::HeadlessShell::create());
    // Routes the shell's window events to handle_window_event, which the close tests below rely
    // on.
    shell_->add_window_event_listener(
        [this](shell::WindowEvent& e) { handle_window_event(app(), e); });
  }
  config::AppHandle app() { return config::AppHandle(config_, *shell_); }
  // Runs an operation the way its caller would: on the UI thread, or from a worker thread
  // whose requests the UI thread then carries out in order.
  void call(const std::function<void()>& op) {
    if (!GetParam()) {
      op();
      return;
    }
    std::thread worker(op);
    // Joined before pumping, so everything the operation asked for is already queued and is
    // carried out in that order. An operation that waited for the UI thread to act would block
    // here for good, as nothing pumps until the join returns.
    worker.join();
    shell_->pump();
  }
  std::vector<std::string> effects_after(const std::function<void()>& op) {
    // Drops what set-up and earlier steps recorded, so the result holds this operation's effects
    // alone.
    shell_->clear_effects();
    call(op);
    return shell_->effects();
  }

  config::AppConfig config_;
  std::unique_ptr<shell::HeadlessShell> shell_;
};

TEST(MainWindowCreate, OpensThePortfolioWithTitleSizesAndPageScript) {
  auto config = *config::AppConfig::create(config::product_settings());
  auto shell = std::move(*shell::HeadlessShell::create());
  ASSERT_TRUE(create_main_window(config::AppHandle(config, *shell)));
  const auto* w = shell->window("main");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->current_url(), "https://app.pelmora.com/portfolio");
  EXPECT_EQ(w->title, "Vantro");
  EXPECT_EQ(w->created_inner_size.width, 1280);
  EXPECT_EQ(w->created_inner_size.height, 860);
  ASSERT_TRUE(w->min_inner_size);
  EXPECT_EQ(w->min_inner_size->width, 880);
  EXPECT_EQ(w->min_inner_size->height, 600);
  // One script is right here because create_main_window is called on its own; in the running
  // application the bridge scripts come ahead of it.
  ASSERT_EQ(w->init_scripts.size(), 1u);
  EXPECT_EQ(w->init_scripts[0], page_script());
  EXPECT_NE(page_script().find(R"(a[target="_blank"])"), std::string_view::npos);
  EXPECT_TRUE(w->visible);
}

TEST(MainWindowCreate, ShellFailureIsReturned) {
  auto config = *config::AppConfig::create(config::product_settings());
  auto shell = std::move(*shell::HeadlessShell::create());
  shell->fail_on(shell::HeadlessFault::create_window);
  EXPECT_FALSE(create_main_window(config::AppHandle(config, *shell)));
}

TEST_P(MainWindow, CloseHidesAndKeepsThePage) {
  ASSERT_TRUE(create_main_window(app()));
  // The baseline for the later comparisons: an equal count shows that neither hiding nor showing
  // loaded the page again.
  const int loads = shell_->window("main")->page_loads;
  shell_->inject_close_request("main");
  // Looked up again after the close, since an earlier pointer would dangle had the window been
  // destroyed.
  const auto* w = shell_->window("main");
  ASSERT_NE(w, nullptr) << "the window must never be destroyed";
  EXPECT_FALSE(w->visible);
  EXPECT_EQ(w->page_loads, loads);
  // Shown again: the same page, not reloaded.
  call([this] { show_main_window(app()); });
  EXPECT_TRUE(shell_->window("main")->visible);
  EXPECT_EQ(shell_->window("main")->page_loads, loads);
  EXPECT_EQ(shell_->window("main")->current_url(), "https://app.pelmora.com/portfolio");
}

TEST_P(MainWindow, CloseIsPreventedEvenWhenHidingFails) {
  ASSERT_TRUE(create_main_window(app()));
  shell_->fail_on(shell::HeadlessFault::hide);
  shell_->inject_close_request("main");
  // Only the window's existence is checked: hiding was made to fail, so it may well still be
  // visible.
  EXPECT_NE(shell_->window("main"), nullptr);
}

// The fixture's listener is registered for the whole shell, so handle_window_event has to tell
// windows apart and let this close go through.
TEST_P(MainWindow, OtherWindowsCloseNormally) {
  shell::WindowOptions other;
  other.label = "other";
  other.url = *url::Url::parse("https://app.pelmora.com/");
  ASSERT_TRUE(shell_->create_window(std::move(other)));
  shell_->inject_close_request("other");
  EXPECT_EQ(shell_->window("other"), nullptr);
}

// No window is created here: both operations must leave no effect at all, neither making a window
// nor navigating.
TEST_P(MainWindow, ShowBeforeTheWindowExistsDoesNothing) {
  EXPECT_TRUE(effects_after([this] { show_main_window(app()); }).empty());
  EXPECT_TRUE(effects_after([this] { open_service_path(app(), "/settings"); }).empty());
}

TEST_P(MainWindow, ShowRestoresShowsAndFocusesInThatOrder) {
  ASSERT_TRUE(create_main_window(app()));
  (void)shell_->minimize("main");
  EXPECT_EQ(effects_after([this] { show_main_window(app()); }),
            (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
  EXPECT_TRUE(shell_->window("main")->focused);
  // One failing step does not stop the next.
  shell_->fail_on(shell::HeadlessFault::unminimize);
  // The failed step records no effect, so the list begins with "show main" where the run above
  // began with "unminimize main".
  EXPECT_EQ(effects_after([this] { show_main_window(app()); }),
            (std::vector<std::string>{"show main", "focus main"}));
}

TEST_P(MainWindow, OpenServicePathBringsForwardAndNavigates) {
  ASSERT_TRUE(create_main_window(app()));
  // Hidden first, so that the operation starts from a window that really has to be brought
  // forward.
  shell_->inject_close_request("main");
  EXPECT_EQ(effects_after([this] { open_service_path(app(), "/settings"); }),
            (std::vector<std::string>{"unminimize main", "show main", "focus main",
                                      "navigate main https://app.pelmora.com/settings"}));
  EXPECT_EQ(shell_->window("main")->current_url(), "https://app.pelmora.com/settings");
  // No separator is added: an empty path is the origin itself.
  EXPECT_EQ(effects_after([this] { open_service_path(app(), ""); }).back(),
            "navigate main https://app.pelmora.com/");
}

// The generator turns the parameter into the end of the test's name, as in
// Threads/MainWindow.CloseHidesAndKeepsThePage/FromWorker, so a failure tells which thread made
// the call.
INSTANTIATE_TEST_SUITE_P(Threads, MainWindow, ::testing::Values(false, true), [](const auto& info) {
  return info.param ? "FromWorker" : "FromUiThread";
});

}  // namespace
}  // namespace vantro::window
