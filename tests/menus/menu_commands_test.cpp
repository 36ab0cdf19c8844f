// The menu-command handler: every id of both menus, from both menus, with and without a window.
#include "menus/menu_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>

#include "menus_fixture.hpp"
#include "runtime/async_runtime.hpp"
#include "update_routine/client_factory.hpp"

namespace vantro::menus {
namespace {

using testing::kOrigin;
using testing::MenusFixture;
using Effects = std::vector<std::string>;

// The three steps that bring the window up, in the order they must be recorded. Tests compare
// whole effect lists, so a missing, extra or reordered step fails.
const Effects kShown = {"unminimize main", "show main", "focus main"};

// Bringing the window up comes before the navigation: for "/alerts" the list is the three entries
// of kShown, then "navigate main " with kOrigin and "/alerts" joined to it.
Effects shown_on(std::string_view path) {
  Effects e = kShown;
  e.push_back("navigate main " + std::string(kOrigin) + std::string(path));
  return e;
}

// One id and the complete list of effects it must leave. An empty list is a claim too: nothing at
// all may be recorded.
struct CommandCase {
  std::string id;
  Effects effects;  // with the window on its start page, shown
};

// Three tests share this table, so a new menu id needs a row here or the coverage test fails. Ids
// that no menu holds may be listed as well; the rows for near misses, such as "reload " with its
// trailing space, depend on that.
std::vector<CommandCase> command_table() {
  return {
      {"settings", shown_on("/settings")},
      {"updates", {}},  // the run goes on in the background and shows nothing here
      {"reload", {"reload main"}},
      {"back", {"eval main history.back()"}},
      {"forward", {"eval main history.forward()"}},
      {"open", kShown},
      {"quit", {"exit 0"}},
      {"go:/portfolio", shown_on("/portfolio")},
      {"go:/alerts", shown_on("/alerts")},
      {"go:/accounts", shown_on("/accounts")},
      {"go:/import", shown_on("/import")},
      {"go:/support", shown_on("/support")},
      // The rest after "go:" is taken as it is.
      {"go:", shown_on("/")},
      {"go:/settings?tab=billing#plan", shown_on("/settings?tab=billing#plan")},
      // Unknown ids, compared byte for byte.
      {"Settings", {}},
      {"go", {}},
      {"", {}},
      {"reload ", {}},
  };
}

class MenuCommands : public MenusFixture {};

TEST_F(MenuCommands, EveryIdFromEitherMenuRunsItsCommandOnce) {
  for (auto source : {Source::app_menu, Source::item_menu}) {
    for (const CommandCase& c : command_table()) {
      // A new shell for every row, so that an exit or a navigation from the row before cannot
      // colour this one. The new shell has neither menus nor window until start() builds them
      // again.
      SetUp();
      start();
      // The whole list is compared, so a command that ran twice would show its effects doubled and
      // fail.
      EXPECT_EQ(activate(c.id, source), c.effects)
          << "id \"" << c.id << "\" from the "
          << (source == Source::app_menu ? "application menu" : "menu-bar item's menu");
    }
  }
}

// The check goes one way, from the menus to the table: an id in a menu without a row fails, a row
// without a menu item does not.
TEST_F(MenuCommands, TheTableCoversEveryIdOfBothMenus) {
  std::set<std::string> in_menus;
  for (const auto& submenu : app_menu_bar(config_).menus) {
    for (const auto& item : submenu.items) {
      // Only items for which is_custom() holds need a row; the others are passed over.
      if (item.is_custom()) in_menus.insert(item.id);
    }
  }
  for (const auto& item : menu_bar_item_options().menu) {
    if (item.is_custom()) in_menus.insert(item.id);
  }
  std::set<std::string> covered;
  for (const CommandCase& c : command_table()) covered.insert(c.id);
  covered.insert("open_at_login");  // its effect is a file of the desktop's: open_at_login_test
  for (const std::string& id : in_menus) EXPECT_TRUE(covered.contains(id)) << id;
}

TEST_F(MenuCommands, BeforeTheWindowExistsNothingIsShownOrRun) {
  for (const CommandCase& c : command_table()) {
    SetUp();
    start(/*with_window=*/false);
    // "quit" is the one command that needs no window. All other rows, "reload" and "back"
    // included, must leave the list empty here.
    const Effects expected = c.id == "quit" ? Effects{"exit 0"} : Effects{};
    EXPECT_EQ(activate(c.id, Source::app_menu), expected) << c.id;
  }
}

TEST_F(MenuCommands, BackWhileHiddenRunsItsScriptWithoutShowing) {
  start();
  // Gives the history a second entry, so that going back has a page to return to.
  shell_->inject_navigation_request("main", std::string(kOrigin) + "/alerts");
  shell_->inject_close_request("main");
  shell_->pump();
  // The premise of the test: the close request hid the window and kept it. Were it still visible,
  // the checks below would say nothing about hidden windows.
  ASSERT_FALSE(shell_->window("main")->visible);
  EXPECT_EQ(activate("back", Source::app_menu), Effects{"eval main history.back()"});
  EXPECT_FALSE(shell_->window("main")->visible);
  EXPECT_EQ(shell_->window("main")->current_url(), std::string(kOrigin) + "/portfolio");
}

TEST_F(MenuCommands, BackAtTheFirstPageChangesNothing) {
  start();
  // Counted after start(), which has already loaded the first page; only a load caused by "back"
  // would change the number.
  const int loads = shell_->window("main")->page_loads;
  activate("back", Source::item_menu);
  EXPECT_EQ(shell_->window("main")->page_loads, loads);
}

// The page is loaded again exactly once although nobody sees it, and the window is not brought up
// for it.
TEST_F(MenuCommands, ReloadKeepsAHiddenWindowHidden) {
  start();
  shell_->inject_close_request("main");
  shell_->pump();
  const int loads = shell_->window("main")->page_loads;
  activate("reload", Source::app_menu);
  EXPECT_EQ(shell_->window("main")->page_loads, loads + 1);
  EXPECT_FALSE(shell_->window("main")->visible);
}

TEST_F(MenuCommands, SettingsRestoresAMinimisedWindow) {
  start();
  // Asserted, because with a window that never was minimised the test would pass without proving
  // anything.
  ASSERT_TRUE(shell_->minimize("main").has_value());
  activate("settings", Source::app_menu);
  const auto* w = shell_->window("main");
  EXPECT_FALSE(w->minimized);
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->focused);
  EXPECT_EQ(w->current_url(), std::string(kOrigin) + "/settings");
}

// activate() clears the effects first, so each empty list speaks for its own command: no dialog,
// exit or other effect takes the place of the failed call.
TEST_F(MenuCommands, AFailedScriptOrReloadIsIgnored) {
  start();
  shell_->fail_on(shell::HeadlessFault::eval);
  EXPECT_TRUE(activate("back", Source::app_menu).empty());
  shell_->fail_on(shell::HeadlessFault::reload);
  EXPECT_TRUE(activate("reload", Source::app_menu).empty());
}

// Update runs as the routine makes them, counted; every check finds nothing newer.
class CountingClients final : public update::UpdateClientFactory {
 public:
  Result<std::unique_ptr<update::UpdateSession>> create(const update::ClientRequest&) override {
    // Atomic because a run goes on in the background while the test's own thread reads the count.
    made.fetch_add(1);
    return std::make_unique<UpToDate>();
  }
  void restart_app(update::RestartHost&) override {}
  std::atomic<int> made{0};

 private:
  // With no update reported there is no AvailableUpdate to hand to download or install; both are
  // here to complete the interface.
  struct UpToDate final : update::UpdateSession {
    Result<std::optional<update::AvailableUpdate>> check() override { return std::nullopt; }
    Result<update::ArchiveFile> download(const update::AvailableUpdate&) override {
      return fail(ErrorKind::not_found, "no release");
    }
    Result<void> install(const update::AvailableUpdate&, const update::ArchiveFile&) override {
      return {};
    }
  };
};

class CheckForUpdates : public MenusFixture {
 protected:
  void SetUp() override {
    MenusFixture::SetUp();
    // Replaces the handle made by the base set-up, which has neither runtime nor clients. It has
    // to come after that set-up, which makes the shell, and before start(), whose menu handler
    // keeps a copy of the handle.
    app_ = std::make_unique<app::AppHandle>(config_, *shell_, nullptr, &runtime_, &clients_);
  }
  // clients_ is declared after runtime_ and so destroyed before it. Shutting the runtime down here
  // comes before either destructor.
  void TearDown() override { runtime_.shutdown(); }
  // A failed ASSERT in a helper leaves only the helper; the test goes on, with the failure
  // recorded.
  void settle() { ASSERT_TRUE(runtime_.wait_idle(std::chrono::seconds(60))); }

  runtime::AsyncRuntime runtime_;
  CountingClients clients_;
};

TEST_F(CheckForUpdates, OneActivationFromEitherMenuStartsOneInteractiveRun) {
  start();
  activate("updates", Source::app_menu);
  settle();
  EXPECT_EQ(clients_.made.load(), 1);
  activate("updates", Source::item_menu);
  settle();
  EXPECT_EQ(clients_.made.load(), 2);
  // Interactive: even "nothing newer" is told, once per run.
  ASSERT_EQ(shell_->dialogs().size(), 2u);
  EXPECT_EQ(shell_->dialogs()[0].dialog.title, "No update");
  EXPECT_TRUE(shell_->window("main")->visible);
}

TEST_F(CheckForUpdates, TwoQuickActivationsStartTwoRuns) {
  start();
  // Injected directly, since activate() would pump the shell between the two. The second request
  // is neither merged with the first nor dropped.
  shell_->inject_menu_activation("updates");
  shell_->inject_menu_activation("updates");
  settle();
  EXPECT_EQ(clients_.made.load(), 2);
}

// The exit clean-up, observable from outside the dying process.
class StderrCleanup final : public update::RestartHost {
 public:
  bool is_ui_thread() const override { return true; }
  Result<void> request_exit(int) override { return {}; }
  // A death test runs its statement in a child process, so a flag set here would be lost to the
  // parent. Text on stderr is what EXPECT_EXIT can match.
  void run_exit_cleanup() override { std::fputs("exit clean-up ran\n", stderr); }
};

class QuitWithoutALoop : public MenusFixture {
 protected:
  // The base set-up calls this while making the handle. By then the fixture is fully constructed,
  // so cleanup_ exists.
  update::RestartHost* restart_host() override { return &cleanup_; }
  StderrCleanup cleanup_;
};

TEST_F(QuitWithoutALoop, RunsTheExitCleanUpAndEndsWithZero) {
  // The threadsafe style starts the test program anew for the child instead of going on from a
  // fork of this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  start();
  // With the shell refusing the exit request, "quit" has to end the process itself, after the
  // clean-up.
  shell_->fail_on(shell::HeadlessFault::request_exit);
  EXPECT_EXIT(activate("quit", Source::item_menu), ::testing::ExitedWithCode(0),
              "exit clean-up ran");
}

}  // namespace
}  // namespace vantro::menus
