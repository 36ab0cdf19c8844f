// The menu-bar item: how it is created, its clicks, and its icon.
#include "menus/menu_bar_item.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "menus_fixture.hpp"

namespace vantro::menus {
namespace {

using Effects = std::vector<std::string>;

// Takes the application and its headless shell from the shared fixture. Tests that need the item
// in place call start(), while the refusal test calls the builder directly to see its result.
class MenuBarItem : public testing::MenusFixture {};

TEST_F(MenuBarItem, IsCreatedWithItsMenuAndNoText) {
  start();
  const auto* item = shell_->status_item("main");
  ASSERT_NE(item, nullptr);
  const auto& o = item->options;
  EXPECT_EQ(o.tooltip, "Vantro");
  EXPECT_TRUE(o.icon_is_template);
  EXPECT_FALSE(o.menu_on_left_click);
  EXPECT_EQ(o.icon_png, std::string(menu_bar_icon_png()));
  // No text is different from empty text here: nothing has been set beside the icon yet.
  EXPECT_EQ(item->text, std::nullopt);
  std::vector<std::string> menu;
  // Separators become "----", and a shortcut or a disabled state would add a word to the line. The
  // expected lines have neither, so the check also proves their absence.
  for (const auto& entry : o.menu) {
    menu.push_back(entry.is_custom() ? entry.id + " \"" + entry.label + "\"" +
                                           (entry.accelerator ? " shortcut" : "") +
                                           (entry.enabled ? "" : " disabled")
                                     : "----");
  }
  EXPECT_EQ(menu, (std::vector<std::string>{"open \"Open Vantro\"", "go:/alerts \"Alerts\"", "----",
                                            "quit \"Quit\""}));
}

TEST_F(MenuBarItem, TheShellsRefusalIsReturned) {
  shell_->fail_on(shell::HeadlessFault::create_status_item);
  auto built = build_menu_bar_item(*app_);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().message, "injected failure: create_status_item");
}

// Goes through all 30 combinations of 5 kinds, 3 buttons and 2 states. Exactly one, a click with
// the left button released, may bring the window back.
TEST_F(MenuBarItem, OnlyTheReleaseOfTheLeftButtonShowsTheWindow) {
  using K = shell::TrayEventKind;
  using B = shell::MouseButton;
  using S = shell::ButtonState;
  for (K kind : {K::click, K::double_click, K::enter, K::move, K::leave}) {
    for (B button : {B::left, B::right, B::middle}) {
      for (S state : {S::down, S::up}) {
        // Called again by hand to set the fixture up anew, so that a window shown by one
        // combination isn't still visible in the next.
        SetUp();
        start();
        // Hides the window first, as otherwise its being visible afterwards would prove nothing.
        // The effects of start-up and hiding are cleared before the event is sent.
        shell_->inject_close_request("main");
        shell_->pump();
        shell_->clear_effects();
        shell_->inject_tray_event(shell::TrayEvent{"main", kind, button, state});
        shell_->pump();
        const bool shows = kind == K::click && button == B::left && state == S::up;
        const Effects expected =
            shows ? Effects{"unminimize main", "show main", "focus main"} : Effects{};
        EXPECT_EQ(shell_->effects(), expected)
            << "kind " << static_cast<int>(kind) << " button " << static_cast<int>(button)
            << " state " << static_cast<int>(state);
        EXPECT_EQ(shell_->window("main")->visible, shows);
      }
    }
  }
}

// The item can exist before the window does, since set-up creates it first. A click in that gap
// must pass without effects.
TEST_F(MenuBarItem, AClickBeforeTheWindowExistsBringsNothing) {
  start(/*with_window=*/false);
  shell_->inject_tray_event(shell::TrayEvent{"main"});
  shell_->pump();
  EXPECT_TRUE(shell_->effects().empty());
}

// Reads four bytes with the highest first, as PNG stores its numbers: 00 00 00 2C gives 44. The
// cast to unsigned char keeps a byte of 80 or above from being sign-extended and spoiling the
// other bits.
std::uint32_t be32(std::string_view bytes, std::size_t at) {
  auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
  };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// The offsets follow the PNG layout: 8 bytes of signature, 4 of chunk length, then the type at 12
// and the header fields from 16. The last chunk is empty and ends in a 4-byte checksum, so its
// type starts 8 bytes before the end.
TEST(MenuBarIcon, IsA44By44RgbaNonInterlacedPngOf1024Bytes) {
  const std::string_view png = menu_bar_icon_png();
  ASSERT_EQ(png.size(), 1024u);
  ASSERT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  ASSERT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(be32(png, 16), 44u);                      // width
  EXPECT_EQ(be32(png, 20), 44u);                      // height
  EXPECT_EQ(static_cast<unsigned char>(png[24]), 8);  // bit depth
  EXPECT_EQ(static_cast<unsigned char>(png[25]), 6);  // colour type: RGBA
  EXPECT_EQ(static_cast<unsigned char>(png[28]), 0);  // no interlace
  EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
}

TEST_F(MenuBarItem, OffersTheIconAt22And88PixelsToo) {
  start();
  const auto& sizes = shell_->status_item("main")->options.icon_png_sizes;
  ASSERT_EQ(sizes.size(), 2u);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::uint32_t side = i == 0 ? 22 : 88;
    // The signature and the complete header chunk take 8 + 25 = 33 bytes, so the reads below stay
    // inside the data.
    ASSERT_GT(sizes[i].size(), 33u) << side;
    EXPECT_EQ(sizes[i].substr(12, 4), "IHDR") << side;
    EXPECT_EQ(be32(sizes[i], 16), side);
    EXPECT_EQ(be32(sizes[i], 20), side);
    EXPECT_EQ(static_cast<unsigned char>(sizes[i][25]), 6) << side;  // RGBA
  }
}

}  // namespace
}  // namespace vantro::menus
