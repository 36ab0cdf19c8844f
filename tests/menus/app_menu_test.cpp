// The application menu's structure, and its installation.
#include "menus/app_menu.hpp"

#include <gtest/gtest.h>

#include "menus_fixture.hpp"

namespace vantro::menus {
namespace {

// Renders a whole menu bar as plain text so that order, ids, labels and shortcuts are compared in
// one string. The walk goes submenu by submenu, naming predefined items through this function and
// custom ones by id, label and shortcut. The fixture tests then check that building the menu
// through the app handle installs an equal bar on the headless shell, or hands back the shell's
// error.
std::string predefined_name(shell::PredefinedItem which) {
  using P = shell::PredefinedItem;
  // There is no default label, so a compiler that warns about unhandled enumerators can point here
  // when one is added. Without a case of its own, a value ends as "?".
  switch (which) {
    case P::separator:
      return "----";
    case P::about:
      return "(about)";
    case P::hide:
      return "(hide)";
    case P::hide_others:
      return "(hide others)";
    case P::show_all:
      return "(show all)";
    case P::quit:
      return "(quit)";
    case P::undo:
      return "(undo)";
    case P::redo:
      return "(redo)";
    case P::cut:
      return "(cut)";
    case P::copy:
      return "(copy)";
    case P::paste:
      return "(paste)";
    case P::select_all:
      return "(select all)";
    case P::fullscreen:
      return "(toggle full screen)";
    case P::minimize:
      return "(minimize)";
    case P::zoom:
      return "(zoom)";
    case P::close_window:
      return "(close window)";
  }
  return "?";
}

// The leading space and the brackets come from here, so the caller can append the result whether
// or not there is a shortcut. Modifiers are written in a fixed order: primary with the key ","
// gives " [CmdOrCtrl+,]".
std::string shortcut(const std::optional<shell::Accelerator>& a) {
  if (!a) return "";
  std::string out;
  if (a->primary) out += "CmdOrCtrl+";
  if (a->control) out += "Ctrl+";
  if (a->command) out += "Cmd+";
  if (a->shift) out += "Shift+";
  if (a->alt) out += "Alt+";
  if (a->super) out += "Super+";
  return " [" + out + a->key + "]";
}

std::string listing(const shell::MenuBar& bar) {
  std::string out;
  for (const auto& submenu : bar.menus) {
    out += submenu.title + "\n";
    for (const auto& item : submenu.items) {
      if (!item.is_custom()) {
        // The dereference relies on predefined_ holding a value whenever is_custom() is false.
        out += "  " + predefined_name(*item.predefined_);
        if (item.about) {
          out += " " + item.about->name + " " + item.about->version + " " + item.about->copyright;
        }
      } else {
        out += "  " + item.id + " \"" + item.label + "\"" + shortcut(item.accelerator) +
               (item.enabled ? "" : " disabled");
      }
      out += "\n";
    }
  }
  return out;
}

TEST(AppMenu, TheSixMenusInOrderWithEveryIdLabelAndShortcut) {
  const auto config = *app::AppConfig::create(app::product_settings());
  EXPECT_EQ(listing(app_menu_bar(config)),
            "Vantro\n"
            "  (about) Vantro 1.0.2 \xC2\xA9 2026 Pelmora\n"
            "  updates \"Check for Updates\xE2\x80\xA6\"\n"
            "  ----\n"
            "  settings \"Settings\xE2\x80\xA6\" [CmdOrCtrl+,]\n"
            "  ----\n"
            "  (hide)\n"
            "  (hide others)\n"
            "  (show all)\n"
            "  ----\n"
            "  (quit)\n"
            "Edit\n"
            "  (undo)\n"
            "  (redo)\n"
            "  ----\n"
            "  (cut)\n"
            "  (copy)\n"
            "  (paste)\n"
            "  (select all)\n"
            "View\n"
            "  reload \"Reload\" [CmdOrCtrl+r]\n"
            "  ----\n"
            "  (toggle full screen)\n"
            "Go\n"
            "  back \"Back\" [CmdOrCtrl+[]\n"
            "  forward \"Forward\" [CmdOrCtrl+]]\n"
            "  ----\n"
            "  go:/portfolio \"Portfolio\" [CmdOrCtrl+1]\n"
            "  go:/alerts \"Alerts\" [CmdOrCtrl+2]\n"
            "  go:/accounts \"Accounts\" [CmdOrCtrl+3]\n"
            "  go:/import \"Import\" [CmdOrCtrl+4]\n"
            "Window\n"
            "  (minimize)\n"
            "  (zoom)\n"
            "  ----\n"
            "  (close window)\n"
            "Help\n"
            "  go:/support \"Help and support\"\n");
}

class BuildAppMenu : public testing::MenusFixture {};

TEST_F(BuildAppMenu, InstallsTheMenuBar) {
  ASSERT_TRUE(build_app_menu(*app_).has_value());
  // A fatal check, because the next line dereferences the optional.
  ASSERT_TRUE(shell_->app_menu().has_value());
  EXPECT_EQ(listing(*shell_->app_menu()), listing(app_menu_bar(config_)));
}

TEST_F(BuildAppMenu, TheShellsRefusalIsReturnedAndNothingIsInstalled) {
  // The fault has to be set before the build, which is when the shell is asked to install the bar.
  shell_->fail_on(shell::HeadlessFault::set_app_menu);
  auto built = build_app_menu(*app_);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().message, "injected failure: set_app_menu");
  EXPECT_FALSE(shell_->app_menu().has_value());
}

}  // namespace
}  // namespace vantro::menus
