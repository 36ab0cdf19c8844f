#pragma once
// The shell's coordinate space and a bottom-left-origin, point-based one, converted both ways.
// A shell on a platform that measures in points from the bottom-left corner of the primary
// display, y growing up (as a macOS shell's screen and window frames are), uses these to give the
// program the space shell.hpp states. No toolkit type here: plain values in and out.
#include <optional>
#include <vector>

#include "shell/shell.hpp"

namespace vantro::shell {

// In the bottom-left-origin space, in points.
struct PointPosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const PointPosition&, const PointPosition&) = default;
};
// x, y: the bottom-left corner.
struct PointRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const PointRect&, const PointRect&) = default;
};

// A display as such a platform describes it. The first display of a list is the primary one.
struct PointDisplay {
  PointRect frame;
  double scale_factor = 1.0;
};

// A rectangle of the shell's space: the top-left corner and the size.
struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  friend bool operator==(const PhysicalRect&, const PhysicalRect&) = default;
};

// The displays as the shell's monitors. Each display keeps its own scale factor; its origin is
// placed so that the edges it shares with the primary display stay shared: coordinates left of
// or above the primary's origin scale with the display's own factor (its far edge then meets
// the primary's near edge), coordinates right of or below it with the primary's factor (its
// near edge then meets the primary's far edge).
std::vector<Monitor> monitors_of_displays(const std::vector<PointDisplay>& displays);

// A point converted with the display it lies on (half-open: a display's far edges are not on
// it). nullopt for a point on no display.
std::optional<PhysicalPosition> to_physical(PointPosition point,
                                            const std::vector<PointDisplay>& displays);
std::optional<PointPosition> to_points(PhysicalPosition position,
                                       const std::vector<PointDisplay>& displays);

// A window's outer frame, converted with the display its top-left corner lies on.
std::optional<PhysicalRect> to_physical(const PointRect& frame,
                                        const std::vector<PointDisplay>& displays);
std::optional<PointRect> to_points(const PhysicalRect& rect,
                                   const std::vector<PointDisplay>& displays);

}  // namespace vantro::shell
