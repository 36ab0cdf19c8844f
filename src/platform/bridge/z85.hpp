#pragma once
// Z85, the base-85 text form of binary data from the ZeroMQ RFC 32: every 4 bytes become 5
// printable characters that need no quoting in a script, a header or JSON.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vantro::platform::bridge {

// nullopt when the length is not a multiple of 4 (Z85 has no padding).
std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes);

}  // namespace vantro::platform::bridge
