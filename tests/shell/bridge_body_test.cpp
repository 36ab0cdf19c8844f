// The bridge scheme's request bodies: read whole up to 1 MiB, refused above it, and a read that
// fails is an error rather than the end of the body.
#include "shell/gtk/bridge_body.hpp"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <gtest/gtest.h>

#include <string>

namespace vantro::shell {
namespace {

std::expected<std::string, std::string> read_text(const std::string& text) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  auto out = read_bridge_body(stream);
  g_object_unref(stream);
  return out;
}

TEST(BridgeBody, UpToTheCapWholeAboveItRefused) {
  EXPECT_EQ(read_text(""), std::string());
  EXPECT_EQ(read_text(R"({"title":"$1"})"), std::string(R"({"title":"$1"})"));
  const std::string cap(kMaxBridgeBody, 'x');
  EXPECT_EQ(read_text(cap), cap);
  EXPECT_EQ(read_text(cap + "x"), std::unexpected(std::string("the request body is larger than 1 MiB")));
  EXPECT_EQ(read_bridge_body(nullptr), std::string());
}

TEST(BridgeBody, AFailedReadIsAnError) {
  // Reading a directory fails (EISDIR) on the first read.
  int fd = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
  auto out = read_bridge_body(stream);
  g_object_unref(stream);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().rfind("the request body could not be read: ", 0), 0u) << out.error();
}

}  // namespace
}  // namespace vantro::shell
