#pragma once
// Keyboard shortcuts in accelerator syntax: modifiers and one key joined by "+", for example
// "CmdOrCtrl+R" or "CmdOrCtrl+,". "CmdOrCtrl" is the platform's primary modifier (Control here).
#include <optional>
#include <string>
#include <string_view>

namespace vantro::shell {

struct Accelerator {
  bool primary = false;  // CmdOrCtrl, Cmd, Command, Ctrl, Control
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
