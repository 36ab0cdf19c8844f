#include "platform/handoff_message.hpp"

#include <algorithm>

#include "platform/utf8.hpp"

namespace vantro::platform {

std::string encode_handoff_message(std::string_view cwd, const std::vector<std::string>& args) {
  std::string out = to_valid_utf8(cwd);
  out.append(2, '\0');
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out.push_back('\0');
    out += to_valid_utf8(args[i]);
  }
  return out;
}

std::optional<HandoffMessage> decode_handoff_message(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  HandoffMessage message;
  std::string_view block;
  if (auto sep = bytes.find(std::string_view("\0\0", 2)); sep != std::string_view::npos) {
    message.cwd = std::string(bytes.substr(0, sep));
    block = bytes.substr(sep + 2);
  }
  message.args.reserve(static_cast<std::size_t>(std::count(block.begin(), block.end(), '\0')) + 1);
  for (;;) {
    auto zero = block.find('\0');
    message.args.emplace_back(block.substr(0, zero));
    if (zero == std::string_view::npos) break;
    block.remove_prefix(zero + 1);
  }
  return message;
}

}  // namespace vantro::platform
