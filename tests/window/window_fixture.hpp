#pragma once
// The application's main window on the headless shell, with the product's settings, so
// policy and deep-link behaviour can be read from the shell's recorded effects.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "config/app_handle.hpp"
#include "shell/headless/headless_shell.hpp"
#include "window/main_window.hpp"

namespace vantro::window::testing {

class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The product's values, whatever preset the tests were built with.
    config_ = *config::AppConfig::create(config::product_settings());
    auto shell = shell::HeadlessShell::create();
    ASSERT_TRUE(shell.has_value());
    shell_ = std::move(*shell);
    app_ = std::make_unique<config::AppHandle>(config_, *shell_);
  }

  // Runs the set-up step with the given body (the main window is created first unless
  // with_window is false), then clears what set-up recorded.
  void start(std::function<void()> body = {}, bool with_window = true) {
    ASSERT_TRUE(shell_
                    ->start(shell::RunHandlers{[this, body, with_window]() -> Result<void> {
                      if (with_window) {
                        if (auto r = create_main_window(*app_); !r) return r;
                      }
                      if (body) body();
                      return {};
                    }})
                    .has_value());
    shell_->pump();
  }

  std::vector<std::string> effects_matching(std::string_view prefix) const {
    std::vector<std::string> out;
    for (auto& e : shell_->effects()) {
      if (e.starts_with(prefix)) out.push_back(e);
    }
    return out;
  }

  std::string current_url() const {
    auto* w = shell_->window(kMainWindow);
    return w ? w->current_url() : std::string();
  }

  config::AppConfig config_;
  std::unique_ptr<shell::HeadlessShell> shell_;
  std::unique_ptr<config::AppHandle> app_;
};

}  // namespace vantro::window::testing
