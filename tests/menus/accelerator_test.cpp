// Shortcut texts: the primary modifier stays apart from an explicit Control or Command.
#include "shell/accelerator.hpp"

#include <gtest/gtest.h>

#include "shell/shell.hpp"

namespace vantro::shell {
namespace {

// Checks how shortcut texts become modifier flags plus a key, and what a menu item keeps when its
// text cannot be read. This helper builds the expected value, its flags in the order primary,
// control, command, shift, alt, super. Results are compared as whole optionals, so a wrong flag
// fails a row just as a wrong key does.
Accelerator keys(std::string key, bool primary = false, bool control = false, bool command = false,
                 bool shift = false, bool alt = false, bool super = false) {
  return Accelerator{primary, control, command, shift, alt, super, std::move(key)};
}

TEST(Accelerator, ParseTable) {
  // CmdOrCtrl sets primary alone and Ctrl sets control alone, so "CmdOrCtrl+Ctrl+K" carries both.
  // Letters are expected in lower case, while F4 and Space keep their spelling.
  const struct {
    const char* text;
    std::optional<Accelerator> parsed;
  } cases[] = {
      {"CmdOrCtrl+R", keys("r", true)},
      {"CommandOrControl+,", keys(",", true)},
      {"CmdOrCtrl+[", keys("[", true)},
      {"CmdOrCtrl+]", keys("]", true)},
      {"CmdOrCtrl+1", keys("1", true)},
      {"Ctrl+R", keys("r", false, true)},
      {"Control+Shift+Z", keys("z", false, true, false, true)},
      {"Cmd+Q", keys("q", false, false, true)},
      {"CmdOrCtrl+Ctrl+K", keys("k", true, true)},
      {"Alt+F4", keys("F4", false, false, false, false, true)},
      {"Option+Super+Space", keys("Space", false, false, false, false, true, true)},
      {"Ctrl++", keys("+", false, true)},
      {"CmdOrCtrl+Plus", keys("+", true)},
      {"F11", keys("F11")},
      {"", std::nullopt},
      {"CmdOrCtrl", std::nullopt},
      {"CmdOrCtrl+R+S", std::nullopt},
      {"Hyper+R", std::nullopt},
      {"CmdOrCtrl+F25", std::nullopt},
      {"CmdOrCtrl+", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Accelerator::parse(c.text), c.parsed) << c.text;
}

TEST(Accelerator, AnUnreadableShortcutLeavesTheItemWithoutOne) {
  const MenuItem item = MenuItem::custom("reload", "Reload", "Hyper+R");
  EXPECT_EQ(item.accelerator, std::nullopt);
  EXPECT_EQ(item.label, "Reload");
}

}  // namespace
}  // namespace vantro::shell
