// The page bridge in the running application: the key drawn first, the scripts ahead of the
// page script, and calls through the bridge reaching the menu-bar item in arrival order.
#include "platform/bridge/page_bridge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.hpp"
#include "platform/bridge/scripts.hpp"
#include "window/main_window.hpp"

namespace vantro::app {
namespace {

using platform::bridge::InvokeKey;
using testing::AppRun;

// Fixed bytes give a key the tests know, so its text can be sent with a call and searched for in
// scripts and reports.
constexpr std::array<std::uint8_t, 16> kKeyBytes{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

// Builds a set_tray_title call from the main window, with the service's origin as the default
// caller. Tests change the body, the key or the origin, one at a time, so each refusal has a
// single cause.
shell::BridgeRequest title_call(std::string body, const std::string& key,
                                std::string origin = "https://app.pelmora.com") {
  shell::BridgeRequest r;
  r.window_label = r.webview_label = "main";
  r.caller = std::move(origin);
  r.url = "ipc://localhost/set_tray_title";
  r.body = std::move(body);
  r.content_type = "application/json";
  r.headers = {{"vantro-callback", "1"}, {"vantro-error", "2"}, {"vantro-invoke-key", key}};
  return r;
}

TEST(PageBridgeStartup, TheKeyIsDrawnBeforeAnyServiceStarts) {
  // Both hooks append to this one list, so comparing it whole checks the order and also that each
  // ran exactly once.
  std::vector<std::string> order;
  AppRun run;
  run.draw_invoke_key = [&]() -> Result<InvokeKey> {
    order.emplace_back("key");
    return InvokeKey::from_bytes(kKeyBytes);
  };
  run.services = [&](ServiceRegistry& registry, const Launch&) {
    registry.add(ServiceSlot::single_instance,
                 Service{[&](const config::AppConfig&) -> Result<StartOutcome> {
                   order.emplace_back("single-instance");
                   return StartOutcome::go_on;
                 }});
  };
  EXPECT_EQ(run.run(), 0);
  EXPECT_EQ(order, (std::vector<std::string>{"key", "single-instance"}));
}

TEST(PageBridgeStartup, AKeyThatCannotBeDrawnIsABuildError) {
  bool service_started = false;
  AppRun run;
  run.draw_invoke_key = []() -> Result<InvokeKey> {
    return fail(ErrorKind::io, "cannot draw the invoke key: getrandom: ENOSYS");
  };
  run.services = [&](ServiceRegistry& registry, const Launch&) {
    registry.add(ServiceSlot::single_instance,
                 Service{[&](const config::AppConfig&) -> Result<StartOutcome> {
                   service_started = true;
                   return StartOutcome::go_on;
                 }});
  };
  // A failed draw ends start-up with status 1 before the service or the shell exists. The error's
  // own text is reported behind the "error while building the app: " prefix.
  EXPECT_EQ(run.run(), 1);
  EXPECT_FALSE(service_started);
  EXPECT_FALSE(run.shell_created);
  EXPECT_EQ(run.reports,
            (std::vector<std::string>{
                "error while building the app: cannot draw the invoke key: getrandom: ENOSYS"}));
}

TEST(PageBridgeStartup, TheMainWindowGetsTheBridgeScriptsBeforeItsPageScript) {
  const InvokeKey key = InvokeKey::from_bytes(kKeyBytes);
  std::vector<std::string> scripts;
  std::string page_key;
  AppRun run;
  run.draw_invoke_key = [&]() -> Result<InvokeKey> { return key; };
  // Runs after the loop but before teardown, while the window can still be read; the values are
  // copied out for the checks that follow.
  run.inspect = [&](shell::HeadlessShell& shell) {
    scripts = shell.window("main")->init_scripts;
    page_key = shell.page_bridge_key();
  };
  EXPECT_EQ(run.run(), 0);
  const auto expected = platform::bridge::bridge_scripts("main", "main");
  // The whole list is compared, so order counts: the bridge's page scripts in their own order,
  // then the window's page script last.
  EXPECT_EQ(scripts, [&] {
    auto page = expected.page;
    page.emplace_back(window::page_script());
    return page;
  }());
  // The key goes only to the page-side native bridge, never into a script.
  EXPECT_EQ(page_key, key.text());
  for (const auto& script : scripts) EXPECT_EQ(script.find(key.text()), std::string::npos);
}

TEST(PageBridgeStartup, CallsReachTheMenuBarItemInArrivalOrder) {
  const InvokeKey key = InvokeKey::from_bytes(kKeyBytes);
  std::vector<std::string> answers;
  AppRun run;
  run.draw_invoke_key = [&]() -> Result<InvokeKey> { return key; };
  run.script = [&](shell::HeadlessShell& shell) {
    // The item is created only if start-up has not already made it, so the calls have something to
    // set the text of.
    if (!shell.has_status_item("main")) {
      ASSERT_TRUE(shell.create_status_item(shell::StatusItemOptions{.id = "main"}));
    }
    // Drops any status text set during start-up, so the texts gathered at the end come from these
    // calls.
    shell.clear_effects();
    // The first, third and sixth calls are acceptable. The second comes from another origin, the
    // fourth has a wrong key and the fifth has a number for its title. The titles differ, so a
    // refused call that got through would show up by its text.
    const std::vector<shell::BridgeRequest> calls = {
        title_call(R"({"title":"$1"})", key.text()),
        title_call(R"({"title":"$2"})", key.text(), "https://checkout.stripe.com"),
        title_call(R"({"title":"Net\nworth"})", key.text()),
        title_call(R"({"title":"$4"})", "wrong"),
        title_call(R"({"title":5})", key.text()),
        title_call(R"({"title":"  $482,310.55  "})", key.text()),
    };
    // The harness queues the exit behind the work these calls put on the UI queue, so the answers
    // are read only after run() has returned.
    for (const auto& call : calls) {
      shell.inject_bridge_request(call, [&](shell::BridgeResponse r) {
        answers.push_back(r.outcome == shell::BridgeOutcome::dropped
                              ? "dropped"
                              : (r.outcome == shell::BridgeOutcome::ok ? "ok " : "error ") +
                                    r.body);
      });
    }
  };
  EXPECT_EQ(run.run(), 0);
  // The answers keep the order of the calls. A wrong key gets no error text, only the dropped
  // outcome, while a refused origin and a bad argument are each answered with a message.
  EXPECT_EQ(answers, (std::vector<std::string>{
                         "ok null",
                         "error Command set_tray_title not allowed by ACL",
                         "ok null",
                         "dropped",
                         "error invalid args `title` for command `set_tray_title`: invalid type: "
                         "integer `5`, expected a string",
                         "ok null",
                     }));
  // Only the three accepted calls leave a text. The line break in the third title is removed,
  // giving "Networth", and the spaces around the amount in the sixth are trimmed.
  std::vector<std::string> texts;
  for (const auto& e : run.effects) {
    if (e.starts_with("status_text ")) texts.push_back(e);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"status_text main $1", "status_text main Networth",
                                             "status_text main $482,310.55"}));
  // Six calls leave a single diagnostic line, and the key must not appear in it.
  ASSERT_EQ(run.bridge_reports.size(), 1u);
  EXPECT_EQ(run.bridge_reports[0].find(key.text()), std::string::npos);
}

}  // namespace
}  // namespace vantro::app
