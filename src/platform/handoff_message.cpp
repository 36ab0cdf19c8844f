/*
 * Packs a launch's working directory, activation values and arguments into one byte string, and
 * splits such a string back into its parts. Both directions depend on zero bytes: a single one
 * divides fields, and the first pair divides the head from the arguments.
 */
#include "platform/handoff_message.hpp"

#include <algorithm>

#include "common/utf8.hpp"

namespace vantro::platform {
namespace {

void append_field(std::string& out, std::string_view name, std::string_view value) {
  // A zero byte would end the field early and could fake the separator.
  if (value.empty() || value.find('\0') != std::string_view::npos) return;
  out.push_back('\0');
  out += name;
  out.push_back('=');
  out += utf8::make_valid(value);
}

void read_field(HandoffMessage& message, std::string_view field) {
  // Splitting at the first equals sign lets a value contain more of them: NAME=a=b gives the value
  // a=b.
  const auto eq = field.find('=');
  if (eq == std::string_view::npos) return;
  const std::string_view name = field.substr(0, eq);
  const std::string_view value = field.substr(eq + 1);
  std::string* slot = nullptr;
  if (name == kActivationTokenField) slot = &message.activation.xdg_activation_token;
  if (name == kStartupIdField) slot = &message.activation.desktop_startup_id;
  // The first non-empty value wins over later duplicates; an unknown name leaves slot null.
  if (slot && slot->empty()) *slot = std::string(value);
}

}  // namespace

std::string encode_handoff_message(std::string_view cwd, const std::vector<std::string>& args,
                                   const HandoffActivation& activation) {
  std::string out = utf8::make_valid(cwd);
  append_field(out, kActivationTokenField, activation.xdg_activation_token);
  append_field(out, kStartupIdField, activation.desktop_startup_id);
  out.append(2, '\0');
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out.push_back('\0');
    out += utf8::make_valid(args[i]);
  }
  return out;
}

std::optional<HandoffMessage> decode_handoff_message(std::string_view bytes) {
  if (!utf8::is_valid(bytes)) return std::nullopt;
  HandoffMessage message;
  std::string_view block;
  // The explicit length is needed because a plain literal would end at its first zero. Later
  // pairs, as around an empty middle argument, stay in the block.
  if (auto sep = bytes.find(std::string_view("\0\0", 2)); sep != std::string_view::npos) {
    std::string_view head = bytes.substr(0, sep);
    block = bytes.substr(sep + 2);
    auto zero = head.find('\0');
    message.cwd = std::string(head.substr(0, zero));
    while (zero != std::string_view::npos) {
      head.remove_prefix(zero + 1);
      zero = head.find('\0');
      read_field(message, head.substr(0, zero));
    }
  }
  message.args.reserve(static_cast<std::size_t>(std::count(block.begin(), block.end(), '\0')) + 1);
  // Splits at each zero, so n zeros give n + 1 arguments, empty ones included.
  for (;;) {
    auto zero = block.find('\0');
    message.args.emplace_back(block.substr(0, zero));
    if (zero == std::string_view::npos) break;
    block.remove_prefix(zero + 1);
  }
  return message;
}

}  // namespace vantro::platform
