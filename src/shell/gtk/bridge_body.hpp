#pragma once
// The body of a request on the bridge scheme, read on the UI thread: at most 1 MiB, and a read
// that fails is an error, never the end of the body.
#include <gio/gio.h>

#include <expected>
#include <string>

namespace vantro::shell {

inline constexpr gsize kMaxBridgeBody = 1u << 20;

// The whole body (empty without a stream), or why it cannot be had.
std::expected<std::string, std::string> read_bridge_body(GInputStream* stream);

}  // namespace vantro::shell
