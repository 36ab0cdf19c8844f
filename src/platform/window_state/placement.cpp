/*
 * Fits a window to a monitor by solving one axis at a time, x with width and y with height.
 */
#include "platform/window_state/placement.hpp"

#include <algorithm>
#include <cstdint>

namespace vantro::platform {
namespace {

// 64-bit: a far edge near the end of the 32-bit range must not wrap round.
std::int32_t fit_axis(std::int64_t at, std::int64_t extent, std::int64_t start,
                      std::int64_t length) {
  if (extent >= length) return static_cast<std::int32_t>(start);
  // The return above keeps the upper bound above start, as std::clamp needs; at 1900, extent 800,
  // start 0, length 1920 gives 1120.
  return static_cast<std::int32_t>(std::clamp(at, start, start + length - extent));
}

}  // namespace

shell::PhysicalPosition position_in_work_area(shell::PhysicalPosition position,
                                              shell::PhysicalSize outer,
                                              const shell::Monitor& monitor) {
  // Origin and size fall back to the full monitor independently of each other.
  const shell::PhysicalPosition origin = monitor.work_area_position.value_or(monitor.position);
  const shell::PhysicalSize area = monitor.work_area.value_or(monitor.size);
  return {fit_axis(position.x, outer.width, origin.x, area.width),
          fit_axis(position.y, outer.height, origin.y, area.height)};
}

}  // namespace vantro::platform
