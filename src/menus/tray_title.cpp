#include "menus/tray_title.hpp"

#include <cstdint>

#include "common/utf8.hpp"

namespace vantro::menus {
namespace {

bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// The Unicode White_Space property (PropList.txt). Its control characters are listed too,
// although they never get this far.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::optional<std::string> tray_title_text(std::string_view title) {
  std::u32string kept;
  while (!title.empty() && kept.size() < kTrayTitleMaxChars) {
    // An ill-formed sequence is one U+FFFD for its maximal subpart.
    const utf8::Decoded d = utf8::decode_one(title);
    title.remove_prefix(d.length);
    if (!is_control(d.value)) kept.push_back(d.value);
  }
  std::size_t first = 0, last = kept.size();
  while (first < last && is_white_space(kept[first])) ++first;
  while (last > first && is_white_space(kept[last - 1])) --last;
  if (first == last) return std::nullopt;
  std::string out;
  for (std::size_t i = first; i < last; ++i) utf8::append(out, kept[i]);
  return out;
}

void set_tray_title(const config::AppHandle& app, std::string_view title) {
  shell::Shell& shell = app.shell();
  if (!shell.has_status_item(kMenuBarItem)) return;
  const std::optional<std::string> text = tray_title_text(title);
  // A text the shell could not set changes nothing the page could act on.
  (void)shell.set_status_item_text(kMenuBarItem,
                                   text ? std::optional<std::string_view>(*text) : std::nullopt);
}

void set_tray_title(const config::AppHandle& app, std::string_view title, TrayTitleMemo& memo) {
  shell::Shell& shell = app.shell();
  if (!shell.has_status_item(kMenuBarItem)) return;
  std::optional<std::string> text = tray_title_text(title);
  if (memo.unchanged(text)) return;
  if (shell.set_status_item_text(kMenuBarItem,
                                 text ? std::optional<std::string_view>(*text) : std::nullopt)) {
    memo.remember(std::move(text));
  } else {
    memo.forget();
  }
}

}  // namespace vantro::menus
