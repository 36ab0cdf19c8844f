#pragma once
// Keyboard shortcuts in accelerator syntax: modifiers and one key joined by "+", for example
// "CmdOrCtrl+R" or "CmdOrCtrl+,". "CmdOrCtrl" is the platform's primary modifier (Command on
// macOS, Control here). The record keeps it apart from an explicit Control or Command, so a shell
// that maps the primary modifier elsewhere loses neither.
#include <optional>
#include <string>
#include <string_view>

namespace vantro::shell {

struct Accelerator {
  bool primary = false;  // CmdOrCtrl, CommandOrControl
  bool control = false;  // Ctrl, Control
  bool command = false;  // Cmd, Command: the Command key itself (Super here)
  bool shift = false;
  bool alt = false;    // Alt, Option
  bool super = false;  // Super, Meta
  // One printable ASCII character in lower case ("r", ",", "[", "1"), or a named key
  // ("F1".."F24", "Enter", "Escape", "Space", "Tab", "Backspace", "Delete", "Up", "Down",
  // "Left", "Right", "Home", "End", "PageUp", "PageDown", "Plus").
  std::string key;

  friend bool operator==(const Accelerator&, const Accelerator&) = default;

  // nullopt for text the syntax does not cover: no key, two keys, an unknown modifier or name.
  static std::optional<Accelerator> parse(std::string_view text);
};

}  // namespace vantro::shell
