/*
 * Builds the application's menu bar and hands it to the shell. build_app_menu reads the
 * configuration and the open-at-login state, app_menu_bar lays out the submenus from them, and
 * assign_mnemonics then chooses a key for each title. Each call makes a new bar, so the check mark
 * shows the state at the time of building.
 */
#include "menus/app_menu.hpp"

#include <cctype>
#include <string>

#include "menus/menu_commands.hpp"
#include "menus/open_at_login.hpp"

namespace vantro::menus {
namespace {

using shell::MenuItem;
using shell::PredefinedItem;

MenuItem item(std::string_view id, std::string label, std::string_view shortcut = {}) {
  return MenuItem::custom(std::string(id), std::move(label), shortcut);
}

MenuItem standard(PredefinedItem which) {
  return MenuItem::predefined(which);
}

}  // namespace

// Each title gets its first ASCII letter or digit that no earlier title took, so earlier menus
// have first choice. With the product name "Vantro", that menu takes v; View finds v taken and
// gets i, at index 1.
void assign_mnemonics(std::vector<shell::Submenu>& menus) {
  std::string taken;  // lower-case ASCII letters and digits
  for (shell::Submenu& submenu : menus) {
    // Stays npos when the title has no free letter or digit, and clears the value of an earlier
    // run.
    submenu.mnemonic = std::string::npos;
    for (std::size_t i = 0; i < submenu.title.size(); ++i) {
      const auto c = static_cast<unsigned char>(submenu.title[i]);
      // Bytes from 0x80 up belong to multi-byte UTF-8 characters and cannot serve as a key alone.
      // The unsigned value also matters to isalnum, which is undefined for negative arguments
      // other than EOF.
      if (c >= 0x80 || !std::isalnum(c)) continue;
      // Folded to lower case so that "V" and "v" count as the same key.
      const char key = static_cast<char>(std::tolower(c));
      if (taken.find(key) != std::string::npos) continue;
      taken += key;
      submenu.mnemonic = i;
      break;
    }
  }
}

shell::MenuBar app_menu_bar(const app::AppConfig& config, bool opens_at_login) {
  const shell::AboutMetadata about{config.product_name, config.version, config.copyright};
  // The labels end in U+2026, one character, not three full stops.
  shell::Submenu application{
      config.product_name,
      {
          MenuItem::predefined(PredefinedItem::about, about),
          item(ids::updates, "Check for Updates\u2026"),
          MenuItem::separator(),
          item(ids::settings, "Settings\u2026", "CmdOrCtrl+,"),
          MenuItem::check(std::string(ids::open_at_login), "Open at Login", opens_at_login),
          MenuItem::separator(),
          standard(PredefinedItem::hide),
          standard(PredefinedItem::hide_others),
          standard(PredefinedItem::show_all),
          MenuItem::separator(),
          standard(PredefinedItem::quit),
      }};
  shell::Submenu edit{"Edit",
                      {
                          standard(PredefinedItem::undo),
                          standard(PredefinedItem::redo),
                          MenuItem::separator(),
                          standard(PredefinedItem::cut),
                          standard(PredefinedItem::copy),
                          standard(PredefinedItem::paste),
                          standard(PredefinedItem::select_all),
                      }};
  shell::Submenu view{"View",
                      {
                          item(ids::reload, "Reload", "CmdOrCtrl+R"),
                          MenuItem::separator(),
                          standard(PredefinedItem::fullscreen),
                      }};
  // Items that open a page carry its path in the id itself, after "go:", instead of using a
  // constant from ids.
  shell::Submenu go{"Go",
                    {
                        item(ids::back, "Back", "CmdOrCtrl+["),
                        item(ids::forward, "Forward", "CmdOrCtrl+]"),
                        MenuItem::separator(),
                        item("go:/portfolio", "Portfolio", "CmdOrCtrl+1"),
                        item("go:/alerts", "Alerts", "CmdOrCtrl+2"),
                        item("go:/accounts", "Accounts", "CmdOrCtrl+3"),
                        item("go:/import", "Import", "CmdOrCtrl+4"),
                    }};
  shell::Submenu window{"Window",
                        {
                            standard(PredefinedItem::minimize),
                            standard(PredefinedItem::zoom),
                            MenuItem::separator(),
                            standard(PredefinedItem::close_window),
                        }};
  shell::Submenu help{"Help", {item("go:/support", "Help and support")}};
  // This order also sets the priority for mnemonics: with View ahead of the product menu, View
  // would take v and "Vantro" would fall back to a.
  shell::MenuBar bar{{application, edit, view, go, window, help}};
  // Works on the bar's own copies of the submenus; changing the local variables at this point
  // would not reach the bar.
  assign_mnemonics(bar.menus);
  return bar;
}

// The login state is read here and passed down, so app_menu_bar depends only on its arguments. The
// shell's error, if it has one, goes to the caller unchanged.
Result<void> build_app_menu(const app::AppHandle& app) {
  return app.shell().set_app_menu(app_menu_bar(app.config(), opens_at_login()));
}

}  // namespace vantro::menus
