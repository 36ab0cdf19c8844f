/*
 * Turns the title a page sends into short, printable text and shows it beside the status item's
 * icon. tray_title_text decodes the UTF-8 one character at a time, drops controls, caps the count,
 * trims and encodes again. Both set_tray_title overloads use it; the one with a memo also skips
 * the shell call when the text has not changed.
 */
#include "menus/tray_title.hpp"

#include <cstdint>

namespace vantro::menus {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One scalar value from the front of `text` and its length in bytes. An ill-formed sequence
// yields U+FFFD for its maximal subpart, as the Encoding Standard's decoder does.
struct Decoded {
  char32_t value;
  std::size_t length;
};

// The text must not be empty, as the first byte is read unchecked. The returned length is at least
// 1, so the caller's loop always advances.
Decoded decode_one(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t needed = 0;
  char32_t value = 0;
  // The allowed range for the next continuation byte. Some leads narrow it for the second byte
  // only, and the loop then restores the full range.
  unsigned char lower = 0x80, upper = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    // A smaller second byte would be an overlong form of a value below U+0800.
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;  // no surrogates
    needed = 2;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    if (lead == 0xF0) lower = 0x90;
    // A larger second byte would pass U+10FFFF, the last code point.
    if (lead == 0xF4) upper = 0x8F;
    needed = 3;
    value = lead & 0x07;
  } else {
    return {kReplacement, 1};
  }
  std::size_t i = 1;
  for (; i <= needed; ++i) {
    if (i >= text.size()) return {kReplacement, i};
    const unsigned char b = byte(i);
    // The offending byte is not consumed: E2 followed by 41 gives one U+FFFD of length 1, and "A"
    // is decoded next.
    if (b < lower || b > upper) return {kReplacement, i};
    lower = 0x80;
    upper = 0xBF;
    // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC, the euro sign.
    value = (value << 6) | (b & 0x3F);
  }
  return {value, i};
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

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
  // The cap applies before trimming, so a title that opens with 24 spaces yields no text whatever
  // follows them.
  while (!title.empty() && kept.size() < kTrayTitleMaxChars) {
    const Decoded d = decode_one(title);
    title.remove_prefix(d.length);
    if (!is_control(d.value)) kept.push_back(d.value);
  }
  std::size_t first = 0, last = kept.size();
  while (first < last && is_white_space(kept[first])) ++first;
  while (last > first && is_white_space(kept[last - 1])) --last;
  if (first == last) return std::nullopt;
  std::string out;
  for (std::size_t i = first; i < last; ++i) append_utf8(out, kept[i]);
  return out;
}

void set_tray_title(const app::AppHandle& app, std::string_view title) {
  shell::Shell& shell = app.shell();
  if (!shell.has_status_item(kMenuBarItem)) return;
  const std::optional<std::string> text = tray_title_text(title);
  // A text the shell could not set changes nothing the page could act on.
  (void)shell.set_status_item_text(kMenuBarItem,
                                   text ? std::optional<std::string_view>(*text) : std::nullopt);
}

void set_tray_title(const app::AppHandle& app, std::string_view title, TrayTitleMemo& memo) {
  shell::Shell& shell = app.shell();
  if (!shell.has_status_item(kMenuBarItem)) return;
  std::optional<std::string> text = tray_title_text(title);
  // A fresh memo equals nothing, not even "no text", so the first call reaches the shell.
  if (memo.unchanged(text)) return;
  if (shell.set_status_item_text(kMenuBarItem,
                                 text ? std::optional<std::string_view>(*text) : std::nullopt)) {
    // Moved only now, because the view passed to the shell pointed into this string.
    memo.remember(std::move(text));
  } else {
    memo.forget();
  }
}

}  // namespace vantro::menus
