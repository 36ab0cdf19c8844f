// Start-up: service order, the handoff exit, build and set-up failures, run events.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "harness.hpp"
#include "update/restart.hpp"

namespace vantro::app {
namespace {

using testing::AppRun;

// Gives the position of the first effect that begins with prefix, so "create_window main" also
// finds an entry that goes on with a URL. A missing effect gives -1, which is less than a real
// position. An order check with EXPECT_LT therefore needs its first operand proved to be 0 or
// more.
std::ptrdiff_t index_of(const std::vector<std::string>& effects, std::string_view prefix) {
  auto it =
      std::ranges::find_if(effects, [&](const std::string& e) { return e.starts_with(prefix); });
  return it == effects.end() ? -1 : it - effects.begin();
}

// Fills each slot in kServiceOrder from last to first, and each service notes its slot name when
// started. The expected list is the forward order, so a registry that ran services as they were
// added would give the exact reverse and fail.
TEST(Startup, ServicesStartInSlotOrderWhateverTheRegistrationOrder) {
  std::vector<std::string> started;
  AppRun run;
  run.services = [&](ServiceRegistry& registry, const Launch&) {
    // Registered backwards on purpose: the slot decides.
    for (auto it = kServiceOrder.rbegin(); it != kServiceOrder.rend(); ++it) {
      // Copied for the lambda to capture by value: the service runs after this loop has ended,
      // when a reference to the local would dangle. The list is captured by reference because it
      // outlives the run.
      const ServiceSlot slot = *it;
      registry.add(slot, Service{[&, slot](const AppConfig&) -> Result<StartOutcome> {
                     started.emplace_back(slot_name(slot));
                     return StartOutcome::go_on;
                   }});
    }
  };
  EXPECT_EQ(run.run(), 0);
  EXPECT_EQ(started, (std::vector<std::string>{"single-instance", "url-open", "url-opener",
                                               "updater", "dialogs", "window-state"}));
}

// The single-instance slot starts first, so its handed_off outcome stops the run before the
// updater's turn. That is a normal end: the code is 0 and nothing is reported, unlike a service
// that returns an error.
TEST(Startup, HandOffEndsWithZeroBeforeAnythingElseStarts) {
  std::vector<std::string> started;
  AppRun run;
  run.services = [&](ServiceRegistry& registry, const Launch&) {
    registry.add(ServiceSlot::single_instance,
                 Service{[&](const AppConfig&) -> Result<StartOutcome> {
                   started.emplace_back("probe");
                   return StartOutcome::handed_off;
                 }});
    registry.add(ServiceSlot::updater, Service{[&](const AppConfig&) -> Result<StartOutcome> {
                   started.emplace_back("updater");
                   return StartOutcome::go_on;
                 }});
  };
  EXPECT_EQ(run.run(), 0);
  EXPECT_EQ(started, std::vector<std::string>{"probe"});
  EXPECT_FALSE(run.shell_created);  // no window, menu or toolkit
  EXPECT_TRUE(run.reports.empty());
}

// The expected report has three parts: the fixed build prefix, the name of the slot whose service
// failed, and the message given to fail(). A change to the slot name or to the joining punctuation
// shows up here.
TEST(Startup, ServiceFailureIsABuildError) {
  AppRun run;
  run.services = [](ServiceRegistry& registry, const Launch&) {
    registry.add(ServiceSlot::updater, Service{[](const AppConfig&) -> Result<StartOutcome> {
                   return fail(ErrorKind::invalid_argument, "feed endpoint is not https");
                 }});
  };
  EXPECT_EQ(run.run(), 1);
  ASSERT_EQ(run.reports.size(), 1u);
  EXPECT_EQ(run.reports[0], "error while building the app: updater: feed endpoint is not https");
  EXPECT_FALSE(run.shell_created);
}

// Fails set-up at the window, after the services were built, so the report has the set-up prefix
// rather than the build one. The URL in the arguments serves as a probe for whether later steps
// ran.
TEST(Startup, WindowFailureEndsWithTheSetUpMessageAndNoLaterStep) {
  AppRun run;
  run.args = {"vantro", "pelmora://auth/callback?code=1"};
  run.services = [](ServiceRegistry& registry, const Launch& launch) {
    register_program_services(registry, launch);
    // Must follow register_program_services, so that the empty service takes the place of the one
    // registered there for the same slot.
    registry.add(ServiceSlot::single_instance, Service{});  // no real socket in tests
  };
  run.configure = [](shell::HeadlessShell& shell) {
    shell.fail_on(shell::HeadlessFault::create_window);
  };
  bool held_still_there = false;
  run.inspect = [&](shell::HeadlessShell& shell) {
    // The deep-link step never ran: the held URLs were never asked for.
    auto held = shell.take_held_open_urls();
    // Exactly one URL was passed on the command line, so a size of 1 means that nothing has
    // collected it yet.
    held_still_there = held && held->size() == 1;
  };
  EXPECT_EQ(run.run(), 1);
  ASSERT_EQ(run.reports.size(), 1u);
  EXPECT_EQ(run.reports[0], "Failed to setup app: injected failure: create_window");
  EXPECT_TRUE(held_still_there);
  EXPECT_EQ(index_of(run.effects, "navigate"), -1);
}

// Checking that the menu's position is at least 0 is enough to guard all three. If the item were
// missing, its -1 would fail menu < item, and a missing window would fail item < window in the
// same way.
TEST(Startup, SetUpBuildsTheMenuBarThenTheMenuBarItemThenTheWindow) {
  AppRun run;
  EXPECT_EQ(run.run(), 0);
  const auto menu = index_of(run.effects, "set_app_menu");
  const auto item = index_of(run.effects, "create_status_item main");
  const auto window = index_of(run.effects, "create_window main");
  ASSERT_GE(menu, 0);
  EXPECT_LT(menu, item);
  EXPECT_LT(item, window);
}

// Each row makes one step fail and says whether the menu bar was already in place by then. A
// refused call leaves no effect behind, so create_status_item is absent in both rows, even in the
// one where it was tried.
TEST(Startup, AFailedMenuStepEndsWithTheSetUpMessageBeforeTheWindow) {
  const struct {
    shell::HeadlessFault fault;
    const char* report;
    bool menu_installed;
  } cases[] = {
      {shell::HeadlessFault::set_app_menu, "Failed to setup app: injected failure: set_app_menu",
       false},
      {shell::HeadlessFault::create_status_item,
       "Failed to setup app: injected failure: create_status_item", true},
  };
  for (const auto& c : cases) {
    // A new run for each row keeps the effects and reports of the first failure out of the second.
    AppRun run;
    run.configure = [&](shell::HeadlessShell& shell) { shell.fail_on(c.fault); };
    EXPECT_EQ(run.run(), 1) << c.report;
    EXPECT_EQ(run.reports, std::vector<std::string>{c.report});
    EXPECT_EQ(index_of(run.effects, "set_app_menu") >= 0, c.menu_installed) << c.report;
    EXPECT_EQ(index_of(run.effects, "create_status_item"), -1) << c.report;
    EXPECT_EQ(index_of(run.effects, "create_window"), -1) << c.report;
  }
}

TEST(Startup, MenuActivationsReachTheCommandHandler) {
  AppRun run;
  run.script = [](shell::HeadlessShell& shell) {
    // Drops the start-up effects so that the whole list can be compared. The script asks for no
    // exit, yet the list closes with "exit 0", because the run ends itself after the script.
    shell.clear_effects();
    shell.inject_menu_activation("reload");
  };
  run.run();
  EXPECT_EQ(run.effects, (std::vector<std::string>{"reload main", "exit 0"}));
}

// Plain http is refused as the service origin while the application is built. Just the prefix is
// compared, which leaves the wording of the cause free to change.
TEST(Startup, AnUnusableServiceOriginIsABuildError) {
  AppRun run;
  run.settings.service_origin = "http://app.pelmora.com";
  EXPECT_EQ(run.run(), 1);
  ASSERT_EQ(run.reports.size(), 1u);
  EXPECT_TRUE(run.reports[0].starts_with("error while building the app: "));
}

// Follows a custom-scheme URL from the arguments to a navigation on the service's origin. The code
// and next parameters survive, with next still percent-encoded, while utm is dropped.
TEST(Startup, HeldLaunchUrlsAreHandledAfterTheWindowExists) {
  AppRun run;
  run.args = {"vantro", "pelmora://auth/callback?code=abc&next=%2Fportfolio&utm=x"};
  run.services = [](ServiceRegistry& registry, const Launch& launch) {
    register_program_services(registry, launch);
    registry.add(ServiceSlot::single_instance, Service{});
  };
  EXPECT_EQ(run.run(), 0);
  // The window first opens on the portfolio page, and the callback is a separate, later
  // navigation. Both positions are checked before they are compared, since a -1 for the window
  // would pass the order check.
  const auto created =
      index_of(run.effects, "create_window main https://app.pelmora.com/portfolio");
  const auto callback =
      index_of(run.effects,
               "navigate main https://app.pelmora.com/auth/callback?code=abc&next=%2Fportfolio");
  ASSERT_GE(created, 0);
  ASSERT_GE(callback, 0);
  EXPECT_LT(created, callback);
}

TEST(Startup, QuitEndsTheLoopWithItsCode) {
  AppRun run;
  run.script = [](shell::HeadlessShell& shell) { (void)shell.request_exit(0); };
  EXPECT_EQ(run.run(), 0);
  EXPECT_NE(index_of(run.effects, "exit 0"), -1);
}

TEST(Startup, ReopenShowsRestoresAndFocusesTheWindow) {
  AppRun run;
  // Each flag starts at the opposite of its expected value, so the test fails if inspect is not
  // called.
  bool focused = false, visible = false, minimized = true;
  run.script = [](shell::HeadlessShell& shell) {
    (void)shell.minimize("main");
    // Together with the minimize above, this puts the window away in two ways, so reopening has to
    // undo both. The effects are cleared afterwards to leave those of the reopen alone.
    shell.inject_close_request("main");
    shell.clear_effects();
    shell.inject_reopen();
  };
  run.inspect = [&](shell::HeadlessShell& shell) {
    const auto* w = shell.window("main");
    focused = w->focused;
    visible = w->visible;
    minimized = w->minimized;
  };
  run.run();
  EXPECT_EQ(run.effects,
            (std::vector<std::string>{"unminimize main", "show main", "focus main", "exit 0"}));
  EXPECT_TRUE(visible);
  EXPECT_FALSE(minimized);
  EXPECT_TRUE(focused);
}

// The dialogs service is used here to get hold of the running application: its second callback
// receives the handle that the script needs, and its third records that services were stopped on
// the way out.
TEST(Startup, RestartFromAnotherThreadEndsTheLoopWithTheRestartCode) {
  std::optional<AppHandle> app;
  bool stopped = false;
  AppRun run;
  run.services = [&](ServiceRegistry& registry, const Launch&) {
    registry.add(ServiceSlot::dialogs, Service{{},
                                               [&](const AppHandle& a) { app = a; },
                                               [&](const AppHandle&) { stopped = true; }});
  };
  run.script = [&](shell::HeadlessShell& shell) {
    // As the update prompt's answer does: from a thread of its own, which then blocks for good.
    std::thread([host = app->restart_host()] { update::restart_app(*host); }).detach();
    while (!shell.exit_code()) std::this_thread::yield();
  };
  EXPECT_EQ(run.run(), update::kRestartExitCode);
  EXPECT_TRUE(update::relaunch_marked());
  EXPECT_TRUE(stopped) << "the exit clean-up runs before the relaunch";
}

}  // namespace
}  // namespace vantro::app
