#pragma once
// The menu-bar item: the product's mark, the text the page sets beside it, and a small menu.
#include <string_view>

#include "common/error.hpp"
#include "config/app_handle.hpp"
#include "shell/shell.hpp"

namespace vantro::menus {

// The icon built into the program: a 44 by 44 RGBA PNG, black on transparency.
std::string_view menu_bar_icon_png();

// The item as it is created: id "main", the icon drawn as a template, tooltip "Vantro", its menu
// ("Open Vantro", "Alerts", a separator, "Quit"), no menu on a left click. The handlers are the
// caller's to fill in. Pure.
shell::StatusItemOptions menu_bar_item_options();

// Creates the item with handle_menu_bar_click and handle_menu_command as its handlers; the
// shell's error otherwise. UI thread; in set-up, after the application menu.
[[nodiscard]] Result<void> build_menu_bar_item(const config::AppHandle& app);

// Only the release of the left button brings the main window forward. UI thread.
void handle_menu_bar_click(const config::AppHandle& app, const shell::TrayEvent& event);

}  // namespace vantro::menus
