// Decoding any handoff message never crashes; what it accepts is valid UTF-8 with no zero byte
// inside an argument, and encodes back to a message that decodes to the same fields (the
// activation's among them).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/utf8.hpp"
#include "platform/handoff_message.hpp"

using namespace vantro::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto message = decode_handoff_message(bytes);
  if (!message) return 0;
  if (!vantro::utf8::is_valid(message->cwd)) std::abort();
  for (const auto& arg : message->args) {
    if (!vantro::utf8::is_valid(arg) || arg.find('\0') != std::string::npos) std::abort();
  }
  const auto again = decode_handoff_message(
      encode_handoff_message(message->cwd, message->args, message->activation));
  if (!again || *again != *message) std::abort();
  return 0;
}
