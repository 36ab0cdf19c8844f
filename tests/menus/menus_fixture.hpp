#pragma once
// The application's menus, menu-bar item and (unless left out) main window on the headless
// shell, with the product's settings, so commands can be read from the shell's recorded effects.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "config/app_handle.hpp"
#include "menus/app_menu.hpp"
#include "menus/menu_bar_item.hpp"
#include "menus/menu_commands.hpp"
#include "shell/headless/headless_shell.hpp"
#include "window/main_window.hpp"

namespace vantro::menus::testing {

inline constexpr std::string_view kOrigin = "https://app.pelmora.com";

class MenusFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = *config::AppConfig::create(config::product_settings());
    shell_ = std::move(*shell::HeadlessShell::create());
    app_ = std::make_unique<config::AppHandle>(config_, *shell_, restart_host());
    shell_->add_window_event_listener(
        [app = *app_](shell::WindowEvent& event) { window::handle_window_event(app, event); });
  }

  virtual update::RestartHost* restart_host() { return nullptr; }

  // The menu steps of set-up, then the window unless with_window is false; what set-up
  // recorded is cleared.
  void start(bool with_window = true) {
    ASSERT_TRUE(shell_
                    ->start(shell::RunHandlers{[this, with_window]() -> Result<void> {
                      if (auto r = build_app_menu(*app_); !r) return r;
                      shell_->set_menu_event_handler(
                          [app = *app_](std::string_view id) { handle_menu_command(app, id); });
                      if (auto r = build_menu_bar_item(*app_); !r) return r;
                      if (with_window) return window::create_main_window(*app_);
                      return {};
                    }})
                    .has_value());
    shell_->pump();
    shell_->clear_effects();
  }

  // From the application menu, or from the menu-bar item's menu.
  enum class Source { app_menu, item_menu };
  std::vector<std::string> activate(std::string_view id, Source source) {
    shell_->clear_effects();
    if (source == Source::app_menu) {
      shell_->inject_menu_activation(id);
    } else {
      shell_->inject_status_menu_activation("main", id);
    }
    shell_->pump();
    return shell_->effects();
  }

  config::AppConfig config_;
  std::unique_ptr<shell::HeadlessShell> shell_;
  std::unique_ptr<config::AppHandle> app_;
};

}  // namespace vantro::menus::testing
