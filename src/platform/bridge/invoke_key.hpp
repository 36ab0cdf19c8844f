#pragma once
// The per-launch invoke key: 16 bytes from the system's entropy source, drawn once before any
// window exists and written as 20 characters of Z85. Every page-bridge call must carry it.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace vantro::platform::bridge {

// Fills the buffer from the entropy source; the OS seam, so tests can make it fail.
using EntropySource = std::function<Result<void>(std::span<std::uint8_t>)>;

// getrandom(2), retried on EINTR and short reads.
[[nodiscard]] Result<void> system_entropy(std::span<std::uint8_t> out);

class InvokeKey {
 public:
  static constexpr std::size_t kBytes = 16;
  static constexpr std::size_t kTextLength = 20;

  [[nodiscard]] static Result<InvokeKey> draw(const EntropySource& entropy = system_entropy);
  static InvokeKey from_bytes(const std::array<std::uint8_t, kBytes>& bytes);

  // The Z85 text, for the shell's page-side native bridge only; no script ever holds it.
  const std::string& text() const { return text_; }
  // Constant-time in the key's content: a candidate of another length is a mismatch.
  bool matches(std::string_view candidate) const;

 private:
  explicit InvokeKey(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace vantro::platform::bridge
