#pragma once
// The text beside the menu-bar item's icon, as the page sets it.
#include <optional>
#include <string>
#include <string_view>

#include "config/app_handle.hpp"

namespace vantro::menus {

// The menu-bar item's id, by which the title command finds it.
inline constexpr std::string_view kMenuBarItem = "main";

// At most this many characters (Unicode scalar values) are kept.
inline constexpr std::size_t kTrayTitleMaxChars = 24;

// The text the item shows for a page's title: control characters (U+0000..U+001F,
// U+007F..U+009F) skipped, the first 24 remaining characters kept, then Unicode White_Space
// trimmed from both ends. nullopt means "no text": only the icon shows. Ill-formed UTF-8
// sequences count as one U+FFFD each. Pure; any thread.
std::optional<std::string> tray_title_text(std::string_view title);

// Sets or removes the text of the menu-bar item "main" by the rules above. Never fails: a
// missing item or a text the shell could not set is ignored. UI thread.
void set_tray_title(const config::AppHandle& app, std::string_view title);

// What the item was last given by set_tray_title with this memo. The page sets its figure again
// on every load and every re-pricing, mostly unchanged; an unchanged text is not sent to the
// tray host again. A text the shell could not set is forgotten, so the next call tries again.
class TrayTitleMemo {
 public:
  bool unchanged(const std::optional<std::string>& text) const { return last_ && *last_ == text; }
  void remember(std::optional<std::string> text) { last_ = std::move(text); }
  void forget() { last_.reset(); }

 private:
  std::optional<std::optional<std::string>> last_;
};

// As above, skipping a text equal to the one the memo holds. UI thread.
void set_tray_title(const config::AppHandle& app, std::string_view title, TrayTitleMemo& memo);

}  // namespace vantro::menus
