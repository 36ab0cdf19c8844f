#pragma once
// The window-state file: one JSON object from window label to the window's saved attributes.
// Pure functions of values; the store reads and writes the file through them.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace vantro::platform {

// Sizes are inner sizes and positions outer top-left corners, all in the shell's physical
// pixels. prev_x/prev_y hold the position before the last recorded move, which is the normal
// position of a window that was then maximised.
struct SavedWindowState {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  friend bool operator==(const SavedWindowState&, const SavedWindowState&) = default;
  // The default entry counts as nothing saved.
  bool is_default() const { return *this == SavedWindowState{}; }
};

using WindowStates = std::map<std::string, SavedWindowState, std::less<>>;

// Pretty-printed: two spaces per level, members in the order above, no trailing line break;
// an empty map is "{}".
std::string format_window_states(const WindowStates& states);

// Strict: every entry needs each of the ten members exactly once, with a value of its type and
// range; other members are skipped. A label given twice, bad JSON or any such fault rejects the
// whole text.
[[nodiscard]] Result<WindowStates> parse_window_states(std::string_view text);

}  // namespace vantro::platform
