// The application menu's structure, and its installation.
#include "menus/app_menu.hpp"

#include <gtest/gtest.h>

#include "menus_fixture.hpp"

namespace vantro::menus {
namespace {

// Gives standard items a readable name in the listing. The switch has no default, so a compiler
// that warns about unhandled enumerators can point out a new one. Until it is added here, it
// prints as "?".
std::string predefined_name(shell::PredefinedItem which) {
  using P = shell::PredefinedItem;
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

// Begins with a space so that it can be appended straight to a label, and is empty when there is
// no shortcut. Modifiers come in a fixed order: primary with the key "," gives " [CmdOrCtrl+,]".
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

// Turns a menu bar into text, one line for each title and item, so that a whole structure can be
// compared at once and a mismatch can be read in the test output.
std::string listing(const shell::MenuBar& bar) {
  std::string out;
  for (const auto& submenu : bar.menus) {
    out += submenu.title;
    // Also covers a title without a mnemonic: npos is larger than any size, so nothing is indexed
    // or printed for it.
    if (submenu.mnemonic < submenu.title.size()) {
      out += std::string(" (Alt+") + submenu.title[submenu.mnemonic] + ")";
    }
    out += "\n";
    for (const auto& item : submenu.items) {
      if (!item.is_custom()) {
        out += "  " + predefined_name(*item.predefined_);
        if (item.about) {
          out += " " + item.about->name + " " + item.about->version + " " + item.about->copyright;
        }
      } else {
        // Prints just what departs from the plain case: a shortcut if there is one, "disabled" if
        // it is, and a box if the item can be checked. "Open at Login" is checkable but unchecked,
        // hence its "[ ]".
        out += "  " + item.id + " \"" + item.label + "\"" + shortcut(item.accelerator) +
               (item.enabled ? "" : " disabled") +
               (item.checkable ? (item.checked ? " [x]" : " [ ]") : "");
      }
      out += "\n";
    }
  }
  return out;
}

// Compares the complete listing, so adding, moving or renaming an item means changing the text
// below as well. View gets Alt+i because Vantro, which comes first, has already taken the V.
TEST(AppMenu, TheSixMenusInOrderWithEveryIdLabelAndShortcut) {
  const auto config = *app::AppConfig::create(app::product_settings());
  EXPECT_EQ(listing(app_menu_bar(config)),
            "Vantro (Alt+V)\n"
            "  (about) Vantro 1.0.2 \xC2\xA9 2026 Pelmora\n"
            "  updates \"Check for Updates\xE2\x80\xA6\"\n"
            "  ----\n"
            "  settings \"Settings\xE2\x80\xA6\" [CmdOrCtrl+,]\n"
            "  open_at_login \"Open at Login\" [ ]\n"
            "  ----\n"
            "  (hide)\n"
            "  (hide others)\n"
            "  (show all)\n"
            "  ----\n"
            "  (quit)\n"
            "Edit (Alt+E)\n"
            "  (undo)\n"
            "  (redo)\n"
            "  ----\n"
            "  (cut)\n"
            "  (copy)\n"
            "  (paste)\n"
            "  (select all)\n"
            "View (Alt+i)\n"
            "  reload \"Reload\" [CmdOrCtrl+r]\n"
            "  ----\n"
            "  (toggle full screen)\n"
            "Go (Alt+G)\n"
            "  back \"Back\" [CmdOrCtrl+[]\n"
            "  forward \"Forward\" [CmdOrCtrl+]]\n"
            "  ----\n"
            "  go:/portfolio \"Portfolio\" [CmdOrCtrl+1]\n"
            "  go:/alerts \"Alerts\" [CmdOrCtrl+2]\n"
            "  go:/accounts \"Accounts\" [CmdOrCtrl+3]\n"
            "  go:/import \"Import\" [CmdOrCtrl+4]\n"
            "Window (Alt+W)\n"
            "  (minimize)\n"
            "  (zoom)\n"
            "  ----\n"
            "  (close window)\n"
            "Help (Alt+H)\n"
            "  go:/support \"Help and support\"\n");
}

// Letters are given out from left to right across the menus. After "edit" takes e, "Exit" has to
// skip its E and gets x, and "Ee" has nothing left. The title is compared too, since the choice is
// stored as an index and must not alter the text.
TEST(AppMenu, MnemonicsTakeTheFirstLetterNotTakenAndLeaveTitlesAlone) {
  struct Case {
    std::vector<std::string> titles;
    std::vector<std::string> letters;  // "" for none
  };
  const Case cases[] = {
      {{"Vantro", "View", "Go"}, {"V", "i", "G"}},
      // Case does not matter; digits count; a title with every letter taken gets none.
      {{"edit", "Exit", "Ee"}, {"e", "x", ""}},
      {{"2D", "Da"}, {"2", "D"}},
      // Letters outside ASCII are passed over; spaces and punctuation are no mnemonic.
      {{"\xC3\x89t\xC3\xA9", "\xE2\x80\xA6 Hi"}, {"t", "H"}},
      {{"", "?"}, {"", ""}},
  };
  for (const Case& c : cases) {
    std::vector<shell::Submenu> menus;
    for (const auto& title : c.titles) menus.push_back({title, {}});
    assign_mnemonics(menus);
    for (std::size_t i = 0; i < menus.size(); ++i) {
      EXPECT_EQ(menus[i].title, c.titles[i]);
      // The mnemonic is a byte index into the title, with npos for none. Turning it into a
      // one-letter string lets both outcomes be compared with the table.
      const std::string letter =
          menus[i].mnemonic == std::string::npos ? "" : menus[i].title.substr(menus[i].mnemonic, 1);
      EXPECT_EQ(letter, c.letters[i]) << "title " << c.titles[i];
    }
  }
}

class BuildAppMenu : public testing::MenusFixture {};

TEST_F(BuildAppMenu, InstallsTheMenuBar) {
  ASSERT_TRUE(build_app_menu(*app_).has_value());
  ASSERT_TRUE(shell_->app_menu().has_value());
  // Compares the installed bar with one built afresh from the same configuration. The contents
  // themselves are checked by the listing test above, so this one covers installation.
  EXPECT_EQ(listing(*shell_->app_menu()), listing(app_menu_bar(config_)));
}

// The injected message must come back unchanged. Start-up puts its own prefix before it when it
// reports the failure.
TEST_F(BuildAppMenu, TheShellsRefusalIsReturnedAndNothingIsInstalled) {
  shell_->fail_on(shell::HeadlessFault::set_app_menu);
  auto built = build_app_menu(*app_);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().message, "injected failure: set_app_menu");
  EXPECT_FALSE(shell_->app_menu().has_value());
}

}  // namespace
}  // namespace vantro::menus
