#pragma once
// The one menu-command handler, shared by the application menu and the menu-bar item's menu.
#include <string_view>

#include "config/app_handle.hpp"

namespace vantro::menus {

// Plain ids of the command vocabulary. Path ids are "go:" followed by a service path.
namespace ids {
inline constexpr std::string_view settings = "settings";
inline constexpr std::string_view updates = "updates";
inline constexpr std::string_view reload = "reload";
inline constexpr std::string_view back = "back";
inline constexpr std::string_view forward = "forward";
inline constexpr std::string_view open = "open";
inline constexpr std::string_view quit = "quit";
inline constexpr std::string_view open_at_login = "open_at_login";
inline constexpr std::string_view go_prefix = "go:";
}  // namespace ids

// Runs the command of an activated item's id; ids are compared byte for byte and an unknown id
// does nothing. Failures are ignored. "quit" asks the loop to end with 0; when the loop cannot be
// asked, it runs the exit clean-up and ends the process with 0 at once. UI thread, once per
// activation.
void handle_menu_command(const app::AppHandle& app, std::string_view id);

}  // namespace vantro::menus
