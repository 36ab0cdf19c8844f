/*
 * Collects a stream through blocking reads of up to 16 KiB; a failure discards the bytes gathered
 * so far.
 */
#include "shell/gtk/bridge_body.hpp"

#include "shell/gtk/gobject_ptr.hpp"

namespace vantro::shell {

std::expected<std::string, std::string> read_bridge_body(GInputStream* stream) {
  std::string body;
  if (!stream) return body;
  char buffer[16384];
  for (;;) {
    // New on each pass, because GLib needs a null error slot.
    GErrorHolder error;
    gssize got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, error.out());
    if (got < 0) return std::unexpected("the request body could not be read: " + error.message());
    if (got == 0) return body;
    // Tested before the append, so exactly 1048576 bytes pass and one more fails.
    if (body.size() + static_cast<gsize>(got) > kMaxBridgeBody) {
      return std::unexpected(std::string("the request body is larger than 1 MiB"));
    }
    body.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace vantro::shell
