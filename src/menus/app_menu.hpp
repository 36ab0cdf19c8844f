#pragma once
// The application's menu bar: the application menu, Edit, View, Go, Window and Help.
#include "common/error.hpp"
#include "config/app_handle.hpp"
#include "shell/shell.hpp"

namespace vantro::menus {

// The six menus in order, with every id, label and shortcut. Pure.
shell::MenuBar app_menu_bar(const app::AppConfig& config);

// Builds the menu bar and installs it as the application's; the shell's error otherwise, and
// nothing is installed then. UI thread; first in set-up.
Result<void> build_app_menu(const app::AppHandle& app);

}  // namespace vantro::menus
