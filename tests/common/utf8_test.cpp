/*
 * Checks UTF-8 decoding, validation, repair and encoding against one another. A table gives raw
 * bytes with the first decoded value, its length and the repaired text, and each row goes through
 * all three reading functions. A second test encodes code points and decodes them again.
 */
#include "common/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vantro::utf8 {
namespace {

constexpr const char* kR = "\xEF\xBF\xBD";  // U+FFFD

// One input with its expected results. For E0 80 80 the first length is 1, as 80 can't follow E0,
// and each byte becomes its own U+FFFD. For F0 9F 98 z it is 3: the cut-off sequence gives one
// U+FFFD and z is kept.
struct Case {
  const char* what;
  std::string bytes;
  char32_t first;            // decode_one's value at the front
  std::size_t first_length;  // and its length
  std::string valid;         // make_valid
};

// Boundaries of each sequence length, and every kind of ill-formed input: one U+FFFD per
// maximal subpart, so a bad byte never swallows the good one after it.
const Case kCases[] = {
    {"ASCII", "a", 'a', 1, "a"},
    {"two bytes, lowest", "\xC2\x80", 0x80, 2, "\xC2\x80"},
    {"three bytes, lowest", "\xE0\xA0\x80", 0x800, 3, "\xE0\xA0\x80"},
    {"last before surrogates", "\xED\x9F\xBF", 0xD7FF, 3, "\xED\x9F\xBF"},
    {"four bytes, highest", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, "\xF4\x8F\xBF\xBF"},
    {"lone continuation byte", "\x80z", 0xFFFD, 1, std::string(kR) + "z"},
    {"C0 and C1 are never lead bytes", "\xC0\xC1", 0xFFFD, 1, std::string(kR) + kR},
    {"F5 and above are never lead bytes", "\xF5\xFF", 0xFFFD, 1, std::string(kR) + kR},
    {"overlong three-byte form", "\xE0\x80\x80", 0xFFFD, 1, std::string(kR) + kR + kR},
    {"surrogate", "\xED\xA0\x80", 0xFFFD, 1, std::string(kR) + kR + kR},
    {"past U+10FFFF", "\xF4\x90\x80\x80", 0xFFFD, 1, std::string(kR) + kR + kR + kR},
    {"truncated four-byte sequence is one subpart", "\xF0\x9F\x98z", 0xFFFD, 3,
     std::string(kR) + "z"},
    {"truncated at the end", "\xE2\x82", 0xFFFD, 2, kR},
    {"a lead byte ends the subpart before it", "\xE2\xC3\xA9", 0xFFFD, 1,
     std::string(kR) + "\xC3\xA9"},
};

TEST(Utf8, DecodeAndRepairTable) {
  for (const Case& c : kCases) {
    const Decoded d = decode_one(c.bytes);
    EXPECT_EQ(std::uint32_t{d.value}, std::uint32_t{c.first}) << c.what;
    EXPECT_EQ(d.length, c.first_length) << c.what;
    // Works because no row begins with a genuine, encoded U+FFFD, which would be valid. The test
    // below covers that character.
    EXPECT_EQ(d.valid, c.first != kReplacement) << c.what;
    EXPECT_EQ(make_valid(c.bytes), c.valid) << c.what;
    // Text is valid exactly when repair leaves it unchanged, so no separate column is needed.
    EXPECT_EQ(is_valid(c.bytes), c.valid == c.bytes) << c.what;
  }
  EXPECT_TRUE(is_valid(""));
  EXPECT_EQ(make_valid(""), "");
}

// The values sit at the edges of the encoded lengths: 7F takes one byte and 80 two, 7FF two and
// 800 three, FFFF three and 10000 four.
TEST(Utf8, AppendWritesWhatDecodeReads) {
  for (std::uint32_t c :
       {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFDu, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string out;
    append(out, c);
    const Decoded d = decode_one(out);
    EXPECT_TRUE(d.valid) << std::hex << c;
    EXPECT_EQ(std::uint32_t{d.value}, c) << std::hex << c;
    EXPECT_EQ(d.length, out.size()) << std::hex << c;
  }
}

}  // namespace
}  // namespace vantro::utf8
