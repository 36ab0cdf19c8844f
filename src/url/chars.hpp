#pragma once
// Byte classes of the URL Standard as constexpr tables, and the percent-encoding helpers the
// parser, the host parser and the form serialiser share. Every table answers for a byte; every
// byte >= 0x80 belongs to every percent-encode set, which makes byte-wise encoding of UTF-8
// identical to the standard's code-point-wise encoding.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantro::url::detail {

using ByteSet = std::array<bool, 256>;

constexpr ByteSet make_set(std::string_view members, bool c0_and_high) {
  ByteSet set{};
  for (int b = 0; b < 256; ++b) set[b] = c0_and_high && (b < 0x20 || b > 0x7e);
  for (char c : members) set[static_cast<unsigned char>(c)] = true;
  return set;
}

constexpr ByteSet join(ByteSet a, std::string_view more) {
  for (char c : more) a[static_cast<unsigned char>(c)] = true;
  return a;
}

// The percent-encode sets, each a superset of the one before it.
inline constexpr ByteSet kC0ControlSet = make_set("", true);
inline constexpr ByteSet kFragmentSet = join(kC0ControlSet, " \"<>`");
inline constexpr ByteSet kQuerySet = join(kC0ControlSet, " \"#<>");
inline constexpr ByteSet kSpecialQuerySet = join(kQuerySet, "'");
inline constexpr ByteSet kPathSet = join(kQuerySet, "?^`{}");
inline constexpr ByteSet kUserinfoSet = join(kPathSet, "/:;=@[\\]|");
inline constexpr ByteSet kComponentSet = join(kUserinfoSet, "$%&+,");
inline constexpr ByteSet kFormSet = join(kComponentSet, "!'()~");

// Host code points that can never appear in an opaque host; domains add C0, "%" and DEL.
inline constexpr ByteSet kForbiddenHost =
    make_set(std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17), false);
inline constexpr ByteSet kForbiddenDomain = [] {
  ByteSet set = join(kForbiddenHost, "%\x7f");
  for (int b = 0; b < 0x20; ++b) set[b] = true;
  return set;
}();

// Scheme code points after the first: ASCII alphanumeric, "+", "-", ".".
inline constexpr ByteSet kSchemeChar = [] {
  ByteSet set = make_set("+-.", false);
  for (int b = '0'; b <= '9'; ++b) set[b] = true;
  for (int b = 'a'; b <= 'z'; ++b) set[b] = set[b - 32] = true;
  return set;
}();

constexpr bool is_alpha(int c) {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
constexpr bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_hex(int c) {
  return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
constexpr char to_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
}
constexpr int hex_value(int c) {
  return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}

inline constexpr char kUpperHex[] = "0123456789ABCDEF";

inline void append_encoded_byte(std::string& out, unsigned char b) {
  const char esc[3] = {'%', kUpperHex[b >> 4], kUpperHex[b & 15]};
  out.append(esc, 3);
}

// Appends input, percent-encoding every byte in the set. Runs of plain bytes are copied whole.
inline void append_percent_encoded(std::string& out, std::string_view input, const ByteSet& set) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto b = static_cast<unsigned char>(input[i]);
    if (set[b]) {
      out.append(input.data() + run, i - run);
      append_encoded_byte(out, b);
      run = i + 1;
    }
  }
  out.append(input.data() + run, input.size() - run);
}

// Percent-decodes bytes: "%" followed by two hex digits becomes that byte, anything else stays.
inline void append_percent_decoded(std::string& out, std::string_view input) {
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && is_hex(input[i + 1]) && is_hex(input[i + 2])) {
      out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
}

}  // namespace vantro::url::detail
