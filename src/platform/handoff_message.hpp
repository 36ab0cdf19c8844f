#pragma once
// The one-way message a later launch sends to the running instance:
//
//   working directory | 0x00 0x00 | arg0 0x00 arg1 0x00 ... argN
//
// with no length field and no terminator: the sender closing the connection ends it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::platform {

struct HandoffMessage {
  std::string cwd;
  std::vector<std::string> args;
  friend bool operator==(const HandoffMessage&, const HandoffMessage&) = default;
};

// Sending side: every field is made valid UTF-8 first (ill-formed bytes become U+FFFD).
std::string encode_handoff_message(std::string_view cwd, const std::vector<std::string>& args);

// Receiving side: nullopt when the bytes are not valid UTF-8. Without the two-zero-byte
// separator the working directory and the argument block are both empty; an empty block is
// one empty argument.
std::optional<HandoffMessage> decode_handoff_message(std::string_view bytes);

}  // namespace vantro::platform
