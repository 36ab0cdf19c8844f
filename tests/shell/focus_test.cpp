// The focus rule lives in the shell interface, so every shell keeps it: focus does nothing on a
// hidden or minimised window (it never shows or restores one), and focuses one on screen.
#include <gtest/gtest.h>

#include <algorithm>

#include "shell/headless/headless_shell.hpp"

namespace vantro::shell {
namespace {

TEST(ShellFocus, ReachesTheBackendOnlyForAWindowOnScreen) {
  auto shell = std::move(*HeadlessShell::create());
  WindowOptions options;
  options.label = "main";
  options.visible = false;
  ASSERT_TRUE(shell->create_window(options));
  const auto focused = [&] { return shell->window("main")->focused; };
  const auto backend_focused = [&] {
    auto effects = shell->effects();
    shell->clear_effects();
    return std::count(effects.begin(), effects.end(), "focus main") == 1;
  };

  ASSERT_TRUE(shell->focus("main"));
  EXPECT_FALSE(focused()) << "hidden";
  EXPECT_FALSE(backend_focused()) << "hidden";
  EXPECT_FALSE(*shell->is_visible("main")) << "focus must not show the window";

  ASSERT_TRUE(shell->show("main"));
  ASSERT_TRUE(shell->minimize("main"));
  ASSERT_TRUE(shell->focus("main"));
  EXPECT_FALSE(backend_focused()) << "minimised";
  EXPECT_TRUE(*shell->is_minimized("main")) << "focus must not restore the window";

  ASSERT_TRUE(shell->unminimize("main"));
  ASSERT_TRUE(shell->focus("main"));
  EXPECT_TRUE(focused());
  EXPECT_TRUE(backend_focused());

  EXPECT_FALSE(shell->focus("other")) << "no such window";
}

}  // namespace
}  // namespace vantro::shell
