// Reading any window-state file never crashes, and whatever it accepts formats to a text that
// reads back to the same states.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/window_state/saved_window_state.hpp"

using namespace vantro::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto states = parse_window_states(text);
  if (!states) return 0;
  const std::string formatted = format_window_states(*states);
  const auto again = parse_window_states(formatted);
  if (!again || *again != *states) std::abort();
  if (format_window_states(*again) != formatted) std::abort();
  return 0;
}
