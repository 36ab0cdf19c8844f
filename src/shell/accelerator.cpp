/*
 * Splits a shortcut at its plus signs and sorts each token into a modifier flag or the one key.
 * Matching ignores case and keys come out in one spelling, so "ctrl+pageup" and "Control+PageUp"
 * compare equal. The first token that fits nowhere ends the parse with nullopt.
 */
#include "shell/accelerator.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace vantro::shell {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // Taken as unsigned char because tolower is undefined for negative values other than EOF.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::optional<std::string> named_key(std::string_view token) {
  static constexpr std::array<std::string_view, 14> names = {
      "Enter", "Escape", "Space", "Tab",  "Backspace", "Delete", "Up",
      "Down",  "Left",   "Right", "Home", "End",       "PageUp", "PageDown"};
  const std::string t = lower(token);
  for (std::string_view n : names) {
    if (lower(n) == t) return std::string(n);
  }
  // The word gives the same key as the sign in "Ctrl++".
  if (t == "plus") return std::string("+");
  // At most two digits reach stoi, so it cannot throw or overflow; "f05" gives "F5", while "f0"
  // and "f25" are refused.
  if (t.size() >= 2 && t.size() <= 3 && t[0] == 'f' &&
      std::all_of(t.begin() + 1, t.end(), [](unsigned char c) { return std::isdigit(c); })) {
    const int n = std::stoi(t.substr(1));
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Accelerator> Accelerator::parse(std::string_view text) {
  Accelerator acc;
  bool have_key = false;
  std::size_t start = 0;
  // The bound includes the end of the text, so a trailing plus yields an empty last token and
  // "Ctrl+" is refused.
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    // A "+" directly after a separator is the key itself ("Ctrl++").
    if (plus == start && plus != std::string_view::npos && start != 0)
      plus = text.find('+', start + 1);
    const std::string_view token =
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    if (token.empty()) return std::nullopt;
    const std::string t = lower(token);
    if (t == "cmdorctrl" || t == "commandorcontrol") {
      acc.primary = true;
    } else if (t == "ctrl" || t == "control") {
      acc.control = true;
    } else if (t == "cmd" || t == "command") {
      acc.command = true;
    } else if (t == "shift") {
      acc.shift = true;
    } else if (t == "alt" || t == "option") {
      acc.alt = true;
    } else if (t == "super" || t == "meta") {
      acc.super = true;
    } else {
      // Modifiers may repeat or follow the key, but a second key is refused.
      if (have_key) return std::nullopt;
      if (token.size() == 1 && std::isprint(static_cast<unsigned char>(token[0])) && token != " ") {
        acc.key = lower(token);
      } else if (auto name = named_key(token)) {
        acc.key = *name;
      } else {
        return std::nullopt;
      }
      have_key = true;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!have_key) return std::nullopt;
  return acc;
}

}  // namespace vantro::shell
