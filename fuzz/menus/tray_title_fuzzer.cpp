// Any title a page sends gives a text the menu-bar item can show: valid UTF-8, at most 24
// characters, no control characters, no white space at either end, never empty; and the rules
// leave their own output unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "menus/tray_title.hpp"

namespace {

// Decodes well-formed UTF-8 only; false on any fault.
bool scalars(std::string_view s, std::u32string& out) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    char32_t c = len == 1 ? b : b & (0x7f >> len);
    for (int k = 1; k < len; ++k) {
      const auto cont = static_cast<unsigned char>(s[i + k]);
      if ((cont >> 6) != 2) return false;
      c = (c << 6) | (cont & 0x3f);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[len] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return false;
    out.push_back(c);
    i += len;
  }
  return true;
}

bool is_control(char32_t c) { return c <= 0x1f || (c >= 0x7f && c <= 0x9f); }

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
         c == 0x205f || c == 0x3000;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view title(reinterpret_cast<const char*>(data), size);
  const auto text = vantro::menus::tray_title_text(title);
  if (!text) return 0;
  std::u32string chars;
  if (!scalars(*text, chars)) std::abort();
  if (chars.empty() || chars.size() > vantro::menus::kTrayTitleMaxChars) std::abort();
  for (char32_t c : chars) {
    if (is_control(c)) std::abort();
  }
  if (is_white_space(chars.front()) || is_white_space(chars.back())) std::abort();
  if (vantro::menus::tray_title_text(*text) != text) std::abort();
  return 0;
}
