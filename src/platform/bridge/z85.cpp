/*
 * Encodes bytes as Z85 text, one four-byte group at a time.
 */
#include "platform/bridge/z85.hpp"

namespace vantro::platform::bridge {

std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  // This also keeps the reads up to i + 3 in bounds; empty input passes and gives an empty string.
  if (bytes.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    // Big-endian 32-bit value, written most significant digit first.
    std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char digits[5];
    // Remainders come out least significant first, so digits is filled from its end: bytes 0, 0,
    // 0, 86 give 00011.
    for (int d = 4; d >= 0; --d) {
      digits[d] = kAlphabet[value % 85];
      value /= 85;
    }
    out.append(digits, 5);
  }
  return out;
}

}  // namespace vantro::platform::bridge
