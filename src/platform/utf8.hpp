#pragma once
// UTF-8 checks for the handoff message, which both ends require to be valid UTF-8.
#include <string>
#include <string_view>

namespace vantro::platform {

bool is_valid_utf8(std::string_view bytes);
// Replaces every ill-formed sequence by U+FFFD, one per maximal subpart, as the UTF-8 decoder
// of the Encoding Standard does; valid input comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace vantro::platform
