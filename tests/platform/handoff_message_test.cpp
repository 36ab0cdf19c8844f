#include "platform/handoff_message.hpp"

#include <gtest/gtest.h>

#include "platform/utf8.hpp"

namespace vantro::platform {
namespace {

using namespace std::string_literals;

TEST(HandoffMessage, EncodesDirectorySeparatorAndArguments) {
  EXPECT_EQ(encode_handoff_message("dir", {"a", "b"}), "dir\0\0a\0b"s);
  EXPECT_EQ(encode_handoff_message("", {}), "\0\0"s);
  EXPECT_EQ(encode_handoff_message("/w", {"vantro", "", "x"}), "/w\0\0vantro\0\0x"s);
}

TEST(HandoffMessage, SenderReplacesInvalidUtf8) {
  // A lone continuation byte, a truncated sequence and an overlong form each become U+FFFD.
  EXPECT_EQ(encode_handoff_message("d\x80ir", {"a\xE2\x82", "\xC0\xAF"}),
            "d\xEF\xBF\xBDir\0\0a\xEF\xBF\xBD\0\xEF\xBF\xBD\xEF\xBF\xBD"s);
  auto decoded = decode_handoff_message(encode_handoff_message("\xFF", {"\xED\xA0\x80"}));
  ASSERT_TRUE(decoded.has_value()) << "what the sender writes is always readable";
}

TEST(HandoffMessage, SplitsAtFirstDoubleZero) {
  struct Case {
    std::string bytes;
    std::string cwd;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"dir\0\0a\0b"s, "dir", {"a", "b"}},
      {"dir\0\0a\0\0b"s, "dir", {"a", "", "b"}},  // an empty argument between two others
      {"dir"s, "", {""}},                         // no separator: both empty
      {"a\0b"s, "", {""}},                        // a single zero is no separator
      {""s, "", {""}},                            // nothing sent at all
      {"\0\0"s, "", {""}},                        // empty block: one empty argument
      {"dir\0\0"s, "dir", {""}},
      {"dir\0\0\0x"s, "dir", {"", "x"}},  // the first pair splits; the third zero separates
      {"dir\0\0a\0"s, "dir", {"a", ""}},
      {"d\xC3\xA9\0\0\xE2\x82\xAC"s, "d\xC3\xA9", {"\xE2\x82\xAC"}},
  };
  for (const auto& c : cases) {
    auto m = decode_handoff_message(c.bytes);
    ASSERT_TRUE(m.has_value()) << testing::PrintToString(c.bytes);
    EXPECT_EQ(m->cwd, c.cwd) << testing::PrintToString(c.bytes);
    EXPECT_EQ(m->args, c.args) << testing::PrintToString(c.bytes);
  }
}

TEST(HandoffMessage, ReceiverDropsInvalidUtf8) {
  for (const std::string& bytes :
       {"dir\0\0\xFF"s, "\x80"s, "\xE2\x82"s, "\xED\xA0\x80\0\0a"s, "\xF4\x90\x80\x80"s}) {
    EXPECT_FALSE(decode_handoff_message(bytes).has_value()) << testing::PrintToString(bytes);
  }
}

TEST(HandoffMessage, RoundTrip) {
  std::vector<std::string> args{"/opt/vantro/vantro", "pelmora://auth/callback?code=abc", "",
                                "--flag"};
  auto m = decode_handoff_message(encode_handoff_message("/home/u/dir", args));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m, (HandoffMessage{"/home/u/dir", args}));
}

TEST(Utf8, ReplacementFollowsMaximalSubparts) {
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
  // F0 9F 98 is one maximal subpart (one U+FFFD); F5 and C1 are never valid lead bytes.
  EXPECT_EQ(to_valid_utf8("\xF0\x9F\x98z"), "\xEF\xBF\xBDz");
  EXPECT_EQ(to_valid_utf8("\xF5\xC1"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(to_valid_utf8("\xE0\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vantro::platform
