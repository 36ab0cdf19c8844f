#include "platform/bridge/invoke_key.hpp"

#include <sys/random.h>

#include <cerrno>

#include "platform/bridge/z85.hpp"

namespace vantro::platform::bridge {

Result<void> system_entropy(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::from_errno(errno, "getrandom"));
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

Result<InvokeKey> InvokeKey::draw(const EntropySource& entropy) {
  std::array<std::uint8_t, kBytes> bytes{};
  if (auto ok = entropy(bytes); !ok) {
    return fail(ok.error().kind, "cannot draw the invoke key: " + ok.error().message);
  }
  return from_bytes(bytes);
}

InvokeKey InvokeKey::from_bytes(const std::array<std::uint8_t, kBytes>& bytes) {
  return InvokeKey(*z85_encode(bytes));  // 16 is a multiple of 4
}

bool InvokeKey::matches(std::string_view candidate) const {
  if (candidate.size() != text_.size()) return false;
  // Every byte is looked at whatever the ones before held, so the time taken says nothing
  // about how much of a guess was right.
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < text_.size(); ++i) {
    difference = difference | static_cast<unsigned char>(text_[i] ^ candidate[i]);
  }
  return difference == 0;
}

}  // namespace vantro::platform::bridge
