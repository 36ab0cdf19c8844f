/*
 * Converts positions, window frames and displays between the two spaces by way of a third,
 * top-left-origin points. Each public function builds a Space from the display list, which fixes
 * every display's corner in both systems. The position and frame conversions then find the display
 * holding the position and scale the offset from that display's corner. Nothing is kept between
 * calls, so going there and back needs the same list both times.
 */
#include "shell/coordinates.hpp"

#include <algorithm>
#include <cmath>

namespace vantro::shell {
namespace {

// Top-left-origin points: x from the primary display's left edge, y down from its top edge.
struct TopLeft {
  double x = 0;
  double y = 0;
};

struct Layout {
  // Points into the caller's list, which must outlive the Space.
  const PointDisplay* display = nullptr;
  TopLeft origin;         // the display's top-left corner, top-left-origin points
  double physical_x = 0;  // the same corner in the shell's space
  double physical_y = 0;
  double width_points = 0;
  double height_points = 0;
};

class Space {
 public:
  explicit Space(const std::vector<PointDisplay>& displays) {
    // Without displays there is no layout, so lookups give null and the conversions nullopt.
    if (displays.empty()) return;
    const PointRect& primary = displays.front().frame;
    left_ = primary.x;
    // The primary's top edge, set before the loop because top_left() reads it.
    top_ = primary.y + primary.height;
    const double primary_scale = displays.front().scale_factor;
    for (const auto& display : displays) {
      Layout layout;
      layout.display = &display;
      layout.origin = top_left({display.frame.x, display.frame.y + display.frame.height});
      // With a primary 1440 points wide at scale 2, a display at x 1440 starts at 2880, where the
      // primary ends. A display at -1000, 1000 wide at scale 1, starts at -1000 and ends at 0.
      const auto place = [&](double points) {
        return points < 0 ? points * display.scale_factor : points * primary_scale;
      };
      layout.physical_x = place(layout.origin.x);
      layout.physical_y = place(layout.origin.y);
      layout.width_points = display.frame.width;
      layout.height_points = display.frame.height;
      layouts_.push_back(layout);
    }
  }

  TopLeft top_left(PointPosition p) const { return {p.x - left_, top_ - p.y}; }
  PointPosition bottom_left(TopLeft p) const { return {p.x + left_, top_ - p.y}; }

  const Layout* containing(TopLeft p) const {
    // Where displays overlap, as when mirrored, the first in the list wins.
    for (const auto& l : layouts_) {
      if (l.origin.x <= p.x && p.x < l.origin.x + l.width_points && l.origin.y <= p.y &&
          p.y < l.origin.y + l.height_points) {
        return &l;
      }
    }
    return nullptr;
  }

  const Layout* containing(PhysicalPosition p) const {
    for (const auto& l : layouts_) {
      const double scale = l.display->scale_factor;
      if (l.physical_x <= p.x && p.x < l.physical_x + l.width_points * scale &&
          l.physical_y <= p.y && p.y < l.physical_y + l.height_points * scale) {
        return &l;
      }
    }
    return nullptr;
  }

  const std::vector<Layout>& layouts() const { return layouts_; }

 private:
  double left_ = 0;
  double top_ = 0;
  std::vector<Layout> layouts_;
};

std::int32_t whole(double v) {
  return static_cast<std::int32_t>(std::lround(v));
}
std::uint32_t whole_size(double v) {
  // Clamped first, since a negative value would wrap to a huge unsigned size.
  return static_cast<std::uint32_t>(std::lround(std::max(0.0, v)));
}

PhysicalPosition physical_of(const Layout& l, TopLeft p) {
  const double scale = l.display->scale_factor;
  return {whole(l.physical_x + (p.x - l.origin.x) * scale),
          whole(l.physical_y + (p.y - l.origin.y) * scale)};
}

// Inverse of physical_of() up to its rounding to whole pixels; the scale factor must not be zero.
TopLeft points_of(const Layout& l, PhysicalPosition p) {
  const double scale = l.display->scale_factor;
  return {l.origin.x + (p.x - l.physical_x) / scale, l.origin.y + (p.y - l.physical_y) / scale};
}

}  // namespace

std::vector<Monitor> monitors_of_displays(const std::vector<PointDisplay>& displays) {
  const Space space(displays);
  std::vector<Monitor> monitors;
  for (const auto& l : space.layouts()) {
    const double scale = l.display->scale_factor;
    monitors.push_back(
        Monitor{{whole(l.physical_x), whole(l.physical_y)},
                {whole_size(l.width_points * scale), whole_size(l.height_points * scale)},
                scale});
  }
  return monitors;
}

std::optional<PhysicalPosition> to_physical(PointPosition point,
                                            const std::vector<PointDisplay>& displays) {
  const Space space(displays);
  const TopLeft p = space.top_left(point);
  const Layout* l = space.containing(p);
  if (!l) return std::nullopt;
  return physical_of(*l, p);
}

std::optional<PointPosition> to_points(PhysicalPosition position,
                                       const std::vector<PointDisplay>& displays) {
  const Space space(displays);
  const Layout* l = space.containing(position);
  if (!l) return std::nullopt;
  return space.bottom_left(points_of(*l, position));
}

std::optional<PhysicalRect> to_physical(const PointRect& frame,
                                        const std::vector<PointDisplay>& displays) {
  const Space space(displays);
  // The frame's y is its bottom edge, so the top is y plus height. Only this corner picks the
  // display, whose scale applies to the whole size even where the window reaches onto another.
  const TopLeft corner = space.top_left({frame.x, frame.y + frame.height});
  const Layout* l = space.containing(corner);
  if (!l) return std::nullopt;
  const double scale = l->display->scale_factor;
  return PhysicalRect{physical_of(*l, corner),
                      {whole_size(frame.width * scale), whole_size(frame.height * scale)}};
}

std::optional<PointRect> to_points(const PhysicalRect& rect,
                                   const std::vector<PointDisplay>& displays) {
  const Space space(displays);
  const Layout* l = space.containing(rect.position);
  if (!l) return std::nullopt;
  const double scale = l->display->scale_factor;
  const PointPosition corner = space.bottom_left(points_of(*l, rect.position));
  const double width = rect.size.width / scale;
  const double height = rect.size.height / scale;
  // Back to the bottom edge: on a 1440 by 900 primary at 0, 0 with scale 2, position (200, 100)
  // and size 800 by 600 give corner (100, 850) and height 300, so y is 550.
  return PointRect{corner.x, corner.y - height, width, height};
}

}  // namespace vantro::shell
