#pragma once
// The application's menu bar: the application menu, Edit, View, Go, Window and Help.
#include "common/error.hpp"
#include "config/app_handle.hpp"
#include "shell/shell.hpp"

namespace vantro::menus {

// The six menus in order, with every id, label, shortcut and title mnemonic; opens_at_login is
// the check mark of "Open at Login". Pure.
shell::MenuBar app_menu_bar(const config::AppConfig& config, bool opens_at_login = false);

// Gives each title the first of its ASCII letters and digits that no title before it has taken
// (case aside); a title with none left gets no mnemonic.
void assign_mnemonics(std::vector<shell::Submenu>& menus);

// Builds the menu bar, with the check mark of "Open at Login" read from the desktop's autostart
// directory now, and installs it as the application's; the shell's error otherwise, and nothing
// is installed then. UI thread; first in set-up.
[[nodiscard]] Result<void> build_app_menu(const config::AppHandle& app);

}  // namespace vantro::menus
