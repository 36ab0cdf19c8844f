#pragma once
// The one UTF-8 decoder: the Encoding Standard's, where an ill-formed sequence counts as one
// U+FFFD per maximal subpart (the longest prefix that could still have become well-formed).
#include <cstddef>
#include <string>
#include <string_view>

namespace vantro::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t value;      // the scalar value, or kReplacement when !valid
  std::size_t length;  // bytes taken: the sequence, or its maximal subpart (at least 1)
  bool valid;
};

// The code point at the front of text, which must not be empty.
Decoded decode_one(std::string_view text);

// Appends the UTF-8 form of a scalar value (not a surrogate, at most U+10FFFF).
void append(std::string& out, char32_t value);

bool is_valid(std::string_view bytes);
// Every ill-formed sequence replaced by U+FFFD; valid input comes back unchanged.
std::string make_valid(std::string_view bytes);

}  // namespace vantro::utf8
