// The title command: the text rules as one table, and the command on the headless shell.
#include "menus/tray_title.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "shell/headless/headless_shell.hpp"

namespace vantro::menus {
namespace {

// The name is printed when a row fails, as many of these titles are invisible in a terminal.
struct TitleCase {
  const char* name;
  std::string title;
  std::optional<std::string> shown;  // nullopt: the text is removed
};

// Repeats a byte sequence, so n counts copies and not bytes: 25 copies of the four-byte emoji are
// 100 bytes but 25 characters.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The rows fix the order of the rules: control characters go first, then the first 24 characters
// are kept, and only then are the ends trimmed. With 23 spaces before "abc" the cut leaves the
// spaces and "a", hence "a"; trimming first would give "abc". With 24 spaces before a word nothing
// is left. Thirty C1 controls before "ok" use up none of the 24.
TEST(TrayTitleText, Table) {
  using namespace std::string_literals;
  // Some literals are split because a hex escape takes in every hex digit that follows: "\x85b"
  // would be one escape, not a byte and the letter b. Characters are code points, so 13 pairs of e
  // and accent make 26, and the 24 kept are 12 whole pairs.
  const TitleCase cases[] = {
      {"an amount is shown in full", "$1,234,567", "$1,234,567"},
      {"a line feed is removed, the words join", "Net\nworth", "Networth"},
      {"30 visible characters keep the first 24", "abcdefghijklmnopqrstuvwxyz0123",
       "abcdefghijklmnopqrstuvwx"},
      {"exactly 24 characters are kept whole", repeat("x", 24), repeat("x", 24)},
      {"only spaces remove the text", "     ", std::nullopt},
      {"an empty title removes the text", "", std::nullopt},
      {"spaces around a digit are trimmed", " 5 ", "5"},
      {"23 spaces then abc keep the a", repeat(" ", 23) + "abc", "a"},
      {"24 spaces then a word remove the text", repeat(" ", 24) + "word", std::nullopt},
      {"an emoji counts as one character", repeat("\xF0\x9F\x92\xB0", 25),
       repeat("\xF0\x9F\x92\xB0", 24)},
      {"combining marks count on their own", repeat("e\xCC\x81", 13), repeat("e\xCC\x81", 12)},
      {"U+0085 is a control character and is skipped",
       "a\xC2\x85"
       "b",
       "ab"},
      {"C1 controls do not count toward 24", repeat("\xC2\x9F", 30) + "ok", "ok"},
      {"a NUL run is skipped", "\0\0\0\0net"s, "net"},
      {"DEL is skipped",
       "a\x7F"
       "b",
       "ab"},
      {"U+00A0 and U+3000 are trimmed",
       "\xC2\xA0"
       "7\xE3\x80\x80",
       "7"},
      {"U+2028, U+2029, U+202F, U+205F, U+1680 are trimmed",
       "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE1\x9A\x80x", "x"},
      {"U+2000..U+200A are trimmed",
       "\xE2\x80\x80\xE2\x80\x8A"
       "y",
       "y"},
      {"U+180E is not white space", "\xE1\xA0\x8E", "\xE1\xA0\x8E"},
      {"U+200B is not white space",
       "\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a"},
      {"U+FEFF is not white space", "\xEF\xBB\xBF", "\xEF\xBB\xBF"},
      {"inner white space stays", "Net  worth", "Net  worth"},
      {"a tab is a control character, not a separator", "a\tb", "ab"},
      {"an ill-formed byte becomes U+FFFD", "a\xFF", "a\xEF\xBF\xBD"},
  };
  for (const TitleCase& c : cases) {
    EXPECT_EQ(tray_title_text(c.title), c.shown) << c.name;
  }
}

class SetTrayTitle : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = *config::AppConfig::create(config::product_settings());
    shell_ = std::move(*shell::HeadlessShell::create());
    app_ = std::make_unique<config::AppHandle>(config_, *shell_);
  }
  // Kept out of SetUp so that a test can run without the item. The effects of creating it are
  // cleared, which leaves only those of the title command.
  void add_item() {
    shell::StatusItemOptions item;
    item.id = std::string(kMenuBarItem);
    ASSERT_TRUE(shell_->create_status_item(item).has_value());
    shell_->clear_effects();
  }
  // Reads through the item without a check, so add_item() must have run.
  std::optional<std::string> text() const { return shell_->status_item(kMenuBarItem)->text; }

  config::AppConfig config_;
  std::unique_ptr<shell::HeadlessShell> shell_;
  std::unique_ptr<config::AppHandle> app_;
};

TEST_F(SetTrayTitle, SetsThenClearsTheItemsText) {
  add_item();
  set_tray_title(*app_, " $1,234 ");
  EXPECT_EQ(text(), "$1,234");
  set_tray_title(*app_, "   ");
  EXPECT_EQ(text(), std::nullopt);
  // Removing the text is an effect of its own, recorded as "(none)"; the amount is recorded
  // already trimmed.
  EXPECT_EQ(shell_->effects(),
            (std::vector<std::string>{"status_text main $1,234", "status_text main (none)"}));
}

TEST_F(SetTrayTitle, TheLastCallWins) {
  add_item();
  for (const char* t : {"1", "2", "3"}) set_tray_title(*app_, t);
  EXPECT_EQ(text(), "3");
}

TEST_F(SetTrayTitle, WithoutTheItemNothingHappens) {
  set_tray_title(*app_, "$5");
  // An empty list also shows that the command does not create the missing item.
  EXPECT_TRUE(shell_->effects().empty());
}

TEST_F(SetTrayTitle, AShellThatCannotSetTheTextIsIgnored) {
  add_item();
  shell_->fail_on(shell::HeadlessFault::set_status_text);
  set_tray_title(*app_, "$5");  // returns normally
  // The item had no text before the failed call and has none after it.
  EXPECT_EQ(text(), std::nullopt);
}

// An unchanged text does not go out again; what counts is the text shown, after the rules.
TEST_F(SetTrayTitle, AnUnchangedTextIsNotSentAgain) {
  add_item();
  // The memo carries what was shown from one call to the next, so all the calls must be given the
  // same one.
  TrayTitleMemo memo;
  // Eight calls, five effects: the second and third "$1" equal the text shown once trimmed, and "
  // " asks for the removal that "" has already made. The last "$1" goes out again, because the
  // text was removed in between.
  for (const char* t : {"$1", "$1", " $1 ", "$2", "$1", "", "  ", "$1"}) {
    set_tray_title(*app_, t, memo);
  }
  EXPECT_EQ(
      shell_->effects(),
      (std::vector<std::string>{"status_text main $1", "status_text main $2", "status_text main $1",
                                "status_text main (none)", "status_text main $1"}));
}

// A text the shell could not set is tried again by the next call with the same text.
TEST_F(SetTrayTitle, AFailedSetIsTriedAgain) {
  add_item();
  TrayTitleMemo memo;
  shell_->fail_on(shell::HeadlessFault::set_status_text);
  set_tray_title(*app_, "$5", memo);
  shell_->clear_faults();
  // Had the failed call been remembered as shown, this one would be skipped as unchanged and the
  // item would stay without text.
  set_tray_title(*app_, "$5", memo);
  EXPECT_EQ(text(), "$5");
}

}  // namespace
}  // namespace vantro::menus
