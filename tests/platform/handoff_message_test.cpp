/*
 * Checks the byte message that carries a launch's working directory, arguments and activation
 * values to the instance already running. The directory comes first, then any NAME=value fields,
 * each after a single zero byte; two zeros end that part, and single zeros separate the arguments
 * after it. The sender repairs bad UTF-8 while the receiver refuses it, so whatever is encoded can
 * be decoded. Encoding and decoding are first checked apart against literal bytes, then together,
 * and a copy of the first release's reader confirms that it still finds the same arguments.
 */
#include "platform/handoff_message.hpp"

#include <gtest/gtest.h>

namespace vantro::platform {
namespace {

using namespace std::string_literals;

// The s suffix matters throughout: it keeps the zero bytes, where a plain literal would end at the
// first. An empty argument shows as two zeros in a row, which is legal after the separator.
TEST(HandoffMessage, EncodesDirectorySeparatorAndArguments) {
  EXPECT_EQ(encode_handoff_message("dir", {"a", "b"}), "dir\0\0a\0b"s);
  EXPECT_EQ(encode_handoff_message("", {}), "\0\0"s);
  EXPECT_EQ(encode_handoff_message("/w", {"vantro", "", "x"}), "/w\0\0vantro\0\0x"s);
}

TEST(HandoffMessage, SenderReplacesInvalidUtf8) {
  // A lone continuation byte, a truncated sequence and an overlong form each become U+FFFD.
  EXPECT_EQ(encode_handoff_message("d\x80ir", {"a\xE2\x82", "\xC0\xAF"}),
            "d\xEF\xBF\xBDir\0\0a\xEF\xBF\xBD\0\xEF\xBF\xBD\xEF\xBF\xBD"s);
  // These three bytes would encode a surrogate, which UTF-8 forbids.
  auto decoded = decode_handoff_message(encode_handoff_message("\xFF", {"\xED\xA0\x80"}));
  ASSERT_TRUE(decoded.has_value()) << "what the sender writes is always readable";
}

TEST(HandoffMessage, SplitsAtFirstDoubleZero) {
  struct Case {
    std::string bytes;
    std::string cwd;
    std::vector<std::string> args;
  };
  // Only the first pair of zeros splits, so later pairs mean empty arguments. The list is never
  // empty, as an empty block counts as one empty argument. Without a separator even the text
  // before it is lost: "dir" alone gives an empty directory.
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

// One bad sequence drops the whole message, in whichever part it stands. The last two are a
// surrogate and a value above U+10FFFF.
TEST(HandoffMessage, ReceiverDropsInvalidUtf8) {
  for (const std::string& bytes :
       {"dir\0\0\xFF"s, "\x80"s, "\xE2\x82"s, "\xED\xA0\x80\0\0a"s, "\xF4\x90\x80\x80"s}) {
    EXPECT_FALSE(decode_handoff_message(bytes).has_value()) << testing::PrintToString(bytes);
  }
}

TEST(HandoffMessage, RoundTrip) {
  // The list has to hold at least one argument for this to work: an empty one is sent as nothing
  // after the separator and comes back as a single empty argument.
  std::vector<std::string> args{"/opt/vantro/vantro", "pelmora://auth/callback?code=abc", "",
                                "--flag"};
  auto m = decode_handoff_message(encode_handoff_message("/home/u/dir", args));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m, (HandoffMessage{"/home/u/dir", args}));
}

// How the first release reads a message: the working directory up to the first two zero bytes,
// then the arguments. Its receiver sets the working directory aside.
std::vector<std::string> first_release_arguments(const std::string& bytes) {
  auto sep = bytes.find("\0\0"s);
  std::string block = sep == std::string::npos ? "" : bytes.substr(sep + 2);
  std::vector<std::string> args;
  // Ends when no zero is left, after adding the rest of the block. "a\0" gives "a" and then, with
  // start at the very end, an empty argument.
  for (std::size_t start = 0;;) {
    auto zero = block.find('\0', start);
    // Without another zero the length computed here is larger than what remains, and substr cuts
    // it to the end of the block.
    args.push_back(block.substr(start, zero - start));
    if (zero == std::string::npos) return args;
    start = zero + 1;
  }
}

TEST(HandoffMessage, ActivationTravelsAfterTheWorkingDirectory) {
  struct Case {
    std::string name;
    std::string cwd;
    std::vector<std::string> args;
    HandoffActivation activation;
    std::string bytes;
  };
  // An empty value writes no field, so a message without activation has the old layout. A value is
  // split from its name at the first '=', which is why "a=b" survives.
  const Case cases[] = {
      {"none: the first release's layout", "/w", {"vantro"}, {}, "/w\0\0vantro"s},
      {"startup id",
       "/w",
       {"vantro"},
       {"", "id_TIME9"},
       "/w\0DESKTOP_STARTUP_ID=id_TIME9\0\0vantro"s},
      {"both",
       "/w",
       {"vantro", ""},
       {"tok", "id"},
       "/w\0XDG_ACTIVATION_TOKEN=tok\0DESKTOP_STARTUP_ID=id\0\0vantro\0"s},
      {"empty working directory", "", {"", "x"}, {"tok", ""}, "\0XDG_ACTIVATION_TOKEN=tok\0\0\0x"s},
      {"a value with '=' in it", "/w", {"a"}, {"a=b", ""}, "/w\0XDG_ACTIVATION_TOKEN=a=b\0\0a"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = encode_handoff_message(c.cwd, c.args, c.activation);
    EXPECT_EQ(bytes, c.bytes);
    auto decoded = decode_handoff_message(bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, (HandoffMessage{c.cwd, c.args, c.activation}));
    // The fields are set off by single zeros and so fall before the first pair, in the part the
    // old reader sets aside.
    EXPECT_EQ(first_release_arguments(bytes), c.args) << "an older instance reads other arguments";
  }
}

TEST(HandoffMessage, ReceiverSkipsFieldsItDoesNotKnow) {
  struct Case {
    std::string bytes;
    HandoffActivation activation;
  };
  // Unknown names and fields without '=' are skipped and the rest is still read; of a repeated
  // field the first counts.
  const Case cases[] = {
      {"/w\0LATER_FIELD=1\0DESKTOP_STARTUP_ID=id\0\0a"s, {"", "id"}},
      {"/w\0no equals sign\0\0a"s, {}},
      {"/w\0\0a"s, {}},
      {"/w\0DESKTOP_STARTUP_ID=first\0DESKTOP_STARTUP_ID=second\0\0a"s, {"", "first"}},
  };
  for (const auto& c : cases) {
    auto m = decode_handoff_message(c.bytes);
    ASSERT_TRUE(m.has_value()) << testing::PrintToString(c.bytes);
    EXPECT_EQ(*m, (HandoffMessage{"/w", {"a"}, c.activation})) << testing::PrintToString(c.bytes);
  }
}

TEST(HandoffMessage, SenderNeverLetsAValueBreakTheLayout) {
  // A zero byte in a value would end the field early and could fake the separator: left out.
  EXPECT_EQ(encode_handoff_message("/w", {"a"}, {"t\0\0x"s, ""}), "/w\0\0a"s);
  // Bad UTF-8 in a value is repaired and sent, unlike a zero byte, which costs the whole field.
  EXPECT_EQ(encode_handoff_message("/w", {"a"}, {"\xFF", ""}),
            "/w\0XDG_ACTIVATION_TOKEN=\xEF\xBF\xBD\0\0a"s);
}

}  // namespace
}  // namespace vantro::platform
