/*
 * Describes the tray item as plain data, then adds two handlers and hands the whole to the shell.
 * Activations in the item's menu go to handle_menu_command, while clicks on the icon come to
 * handle_menu_bar_click. Both handlers capture the app handle by value, so they do not depend on
 * the caller's reference once build_menu_bar_item has returned.
 */
#include "menus/menu_bar_item.hpp"

#include <string>

#include "menus/menu_commands.hpp"
#include "menus/tray_title.hpp"
#include "window/main_window.hpp"

namespace vantro::resources {
extern const std::string_view menu_bar_icon;
extern const std::string_view menu_bar_icon_22;
extern const std::string_view menu_bar_icon_88;
}

namespace vantro::menus {

std::string_view menu_bar_icon_png() {
  return resources::menu_bar_icon;
}

shell::StatusItemOptions menu_bar_item_options() {
  shell::StatusItemOptions options;
  options.id = std::string(kMenuBarItem);
  options.icon_png = std::string(menu_bar_icon_png());
  // Hosts at half and twice the usual scale take these instead of scaling the 44 px one.
  options.icon_png_sizes = {std::string(resources::menu_bar_icon_22),
                            std::string(resources::menu_bar_icon_88)};
  options.icon_is_template = true;
  options.tooltip = "Vantro";
  // An item's id is the command it runs: "go:/alerts" loses its "go:" in handle_menu_command and
  // opens the service path "/alerts".
  options.menu = {
      shell::MenuItem::custom(std::string(ids::open), "Open Vantro"),
      shell::MenuItem::custom("go:/alerts", "Alerts"),
      shell::MenuItem::separator(),
      shell::MenuItem::custom(std::string(ids::quit), "Quit"),
  };
  options.menu_on_left_click = false;
  return options;
}

Result<void> build_menu_bar_item(const app::AppHandle& app) {
  shell::StatusItemOptions options = menu_bar_item_options();
  options.on_click = [app](const shell::TrayEvent& event) { handle_menu_bar_click(app, event); };
  options.on_menu = [app](std::string_view id) { handle_menu_command(app, id); };
  return app.shell().create_status_item(std::move(options));
}

void handle_menu_bar_click(const app::AppHandle& app, const shell::TrayEvent& event) {
  // A press fails the state test, so a press and its release show the window once, not twice.
  if (event.kind == shell::TrayEventKind::click && event.button == shell::MouseButton::left &&
      event.state == shell::ButtonState::up) {
    window::show_main_window(app);
  }
}

}  // namespace vantro::menus
