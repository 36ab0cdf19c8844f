// The shell's space (physical pixels, top-left origin, y down) against a bottom-left-origin
// space in points, with displays of 1x and 2x left of and above the primary.
#include "shell/coordinates.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vantro::shell {
namespace {

// Primary 1x 1920x1080 at the origin; a 2x display left of it, tops aligned; a 2x display above
// it; a 1x display above the left one. Frames in points, bottom-left corners, y up.
const std::vector<PointDisplay> kDisplays = {
    {{0, 0, 1920, 1080}, 1.0},
    {{-1440, 180, 1440, 900}, 2.0},
    {{300, 1080, 1280, 720}, 2.0},
    {{-1440, 1080, 1000, 500}, 1.0},
};

TEST(Coordinates, DisplaysBecomeMonitorsThatKeepTheirSharedEdges) {
  const auto monitors = monitors_of_displays(kDisplays);
  ASSERT_EQ(monitors.size(), 4u);
  const struct {
    PhysicalPosition position;
    PhysicalSize size;
    double scale;
  } expected[] = {
      {{0, 0}, {1920, 1080}, 1.0},
      {{-2880, 0}, {2880, 1800}, 2.0},    // its right edge meets the primary's left edge
      {{300, -1440}, {2560, 1440}, 2.0},  // its bottom edge meets the primary's top edge
      {{-1440, -500}, {1000, 500}, 1.0},
  };
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    EXPECT_EQ(monitors[i].position, expected[i].position) << i;
    EXPECT_EQ(monitors[i].size, expected[i].size) << i;
    EXPECT_EQ(monitors[i].scale_factor, expected[i].scale) << i;
  }
}

TEST(Coordinates, PointsBothWays) {
  struct Case {
    const char* name;
    PointPosition points;
    std::optional<PhysicalPosition> physical;
  };
  const Case cases[] = {
      {"primary's top-left corner", {0, 1080}, PhysicalPosition{0, 0}},
      {"inside the primary", {100.5, 1000}, PhysicalPosition{101, 80}},
      {"primary's last pixel", {1919, 1}, PhysicalPosition{1919, 1079}},
      {"primary's bottom edge is off it", {500, 0}, std::nullopt},
      {"2x left: its top-left corner", {-1440, 1080}, PhysicalPosition{-2880, 0}},
      {"2x left: next to the primary", {-1, 1070}, PhysicalPosition{-2, 20}},
      {"2x left: a half point", {-0.5, 1080}, PhysicalPosition{-1, 0}},
      {"2x above: its bottom-left corner row", {300, 1081}, PhysicalPosition{300, -2}},
      {"2x above: its top-left corner", {300, 1800}, PhysicalPosition{300, -1440}},
      {"1x above the left one", {-1000, 1200}, PhysicalPosition{-1000, -120}},
      {"in the gap above the primary", {100, 1200}, std::nullopt},
      {"below everything", {100, -5}, std::nullopt},
      {"far right", {5000, 500}, std::nullopt},
      {"left of the left display", {-1441, 1000}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_physical(c.points, kDisplays), c.physical) << c.name;
    if (c.physical) {
      auto back = to_points(*c.physical, kDisplays);
      ASSERT_TRUE(back) << c.name;
      // Whole physical pixels: a point comes back to within half a pixel of itself.
      EXPECT_NEAR(back->x, c.points.x, 0.5) << c.name;
      EXPECT_NEAR(back->y, c.points.y, 0.5) << c.name;
    }
  }
}

TEST(Coordinates, PhysicalPositionsRoundTripExactly) {
  const PhysicalPosition positions[] = {{0, 0},     {1919, 1079}, {-2880, 0},   {-1, 1799},
                                        {-2, 1799}, {301, -1},    {300, -1440}, {-1000, -120}};
  for (const auto& p : positions) {
    auto points = to_points(p, kDisplays);
    ASSERT_TRUE(points) << p.x << "," << p.y;
    EXPECT_EQ(to_physical(*points, kDisplays), p) << p.x << "," << p.y;
  }
  EXPECT_EQ(to_points(PhysicalPosition{1920, 0}, kDisplays), std::nullopt);
  EXPECT_EQ(to_points(PhysicalPosition{0, 1080}, kDisplays), std::nullopt);
  EXPECT_EQ(to_points(PhysicalPosition{-2881, 10}, kDisplays), std::nullopt);
}

TEST(Coordinates, WindowFramesUseTheScaleOfTheirTopLeftCorner) {
  struct Case {
    const char* name;
    PointRect frame;
    std::optional<PhysicalRect> physical;
  };
  const Case cases[] = {
      {"1280x860 on the primary", {100, 120, 1280, 860}, PhysicalRect{{100, 100}, {1280, 860}}},
      {"on the 2x left display", {-1000, 300, 800, 600}, PhysicalRect{{-2000, 360}, {1600, 1200}}},
      {"reaching from the left display onto the primary",
       {-200, 500, 1000, 400},
       PhysicalRect{{-400, 360}, {2000, 800}}},
      {"on the 2x display above", {400, 1100, 640, 400}, PhysicalRect{{500, -840}, {1280, 800}}},
      {"its corner on no display", {5000, 100, 800, 600}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_physical(c.frame, kDisplays), c.physical) << c.name;
    if (c.physical) {
      EXPECT_EQ(to_points(*c.physical, kDisplays), c.frame) << c.name;
    }
  }
}

TEST(Coordinates, NoDisplaysMeansNoPosition) {
  EXPECT_EQ(to_physical(PointPosition{0, 0}, {}), std::nullopt);
  EXPECT_EQ(to_points(PhysicalPosition{0, 0}, {}), std::nullopt);
  EXPECT_TRUE(monitors_of_displays({}).empty());
}

}  // namespace
}  // namespace vantro::shell
