// A later launch's handoff on the headless shell: the running instance shows its window for
// it, with the launch's activation when it carried one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "app/run_application.hpp"
#include "platform/single_instance.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/scratch_dir.hpp"
#include "window/main_window.hpp"

namespace vantro::app {
namespace {

// Gives the position of the first effect that starts with the prefix, or -1 when there is none.
// Positions can be compared for order, but -1 sorts before every real one, so callers must rule it
// out first.
std::ptrdiff_t index_of(const std::vector<std::string>& effects, std::string_view prefix) {
  auto it =
      std::ranges::find_if(effects, [&](const std::string& e) { return e.starts_with(prefix); });
  return it == effects.end() ? -1 : it - effects.begin();
}

TEST(HandoffActivation, LaterLaunchPresentsTheWindowWithItsActivation) {
  const vantro::testing::ScratchDir scratch("vantro-ha", vantro::testing::ScratchDir::ForSockets{});
  const std::string& dir = scratch.str();
  auto config = *AppConfig::create(product_settings());
  auto shell = std::move(*shell::HeadlessShell::create());
  const AppHandle app(config, *shell);
  ASSERT_TRUE(window::create_main_window(app));

  platform::ProbeOptions first;
  first.identifier = config.identifier;
  first.socket_directory = dir;
  first.args = {"vantro"};
  Launch launch;
  launch.args = first.args;
  launch.probe = std::make_shared<platform::ProbeResult>(platform::probe_single_instance(first));
  // This probe must become the running instance: without its listener, the later probes would have
  // nothing to hand off to.
  ASSERT_NE(launch.probe->listener, nullptr);
  ServiceRegistry registry;
  register_program_services(registry, launch);
  registry.add(ServiceSlot::window_state, Service{});  // no state file in this test
  ASSERT_EQ(registry.start_all(config), StartOutcome::go_on);
  registry.attach_all(app);

  struct Case {
    std::string name;
    platform::HandoffActivation activation;
    std::string effect;  // empty: no activation reaches the shell
  };
  // The effects are matched as prefixes. The activation's first member comes out as the token and
  // its second as the startup id.
  const Case cases[] = {
      {"X11 startup notification",
       {"", "launch-7_TIME1234"},
       "activation main token= startup_id=launch-7_TIME1234"},
      {"Wayland token", {"wl-token", ""}, "activation main token=wl-token startup_id="},
      {"a launch without one", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Hidden and cleared for each case, so the effects found below come from this handoff and not
    // from the one before.
    ASSERT_TRUE(shell->hide("main"));
    shell->clear_effects();
    // A copy keeps the identifier and socket directory of the first launch, which is how the probe
    // finds the running instance.
    auto later = first;
    later.activation = c.activation;
    ASSERT_EQ(platform::probe_single_instance(later).outcome, platform::ProbeOutcome::handed_off);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Focus is the last effect expected, so the list is read once it appears. The deadline makes a
    // lost handoff end in a failed check instead of an endless wait.
    while (index_of(shell->effects(), "focus main") < 0 &&
           std::chrono::steady_clock::now() < deadline) {
      shell->pump_wait(100);
    }
    const auto effects = shell->effects();
    const auto show = index_of(effects, "show main");
    // Has to come before the focus check, which a missing show, at -1, would let pass.
    ASSERT_GE(show, 0) << ::testing::PrintToString(effects);
    ASSERT_GE(index_of(effects, "focus main"), show);
    if (c.effect.empty()) {
      EXPECT_EQ(index_of(effects, "activation"), -1) << ::testing::PrintToString(effects);
    } else {
      const auto activation = index_of(effects, c.effect);
      // Needed beside the order check below, which a missing activation, at -1, would pass.
      EXPECT_GE(activation, 0) << ::testing::PrintToString(effects);
      EXPECT_LT(activation, show) << "the activation must be in place before the window shows";
    }
  }
  registry.stop_all();
}

}  // namespace
}  // namespace vantro::app
