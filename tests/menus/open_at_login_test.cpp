// "Open at Login": the autostart entry's text, and the check item writing and removing it in the
// desktop's autostart directory, with the mark following what is on disk.
#include "menus/open_at_login.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "menus_fixture.hpp"
#include "platform/autostart/autostart.hpp"
#include "update/restart.hpp"

namespace vantro::menus {
namespace {

namespace fs = std::filesystem;

// The argument is put in double quotes; a double quote, backquote, dollar sign or backslash gets a
// backslash before it, and a percent sign is doubled. Other shell characters stay as they are, and
// an empty argument still yields a pair of quotes.
TEST(AutostartExec, EveryArgumentIsQuotedWithTheReservedCharactersEscaped) {
  struct Case {
    std::string argument;
    std::string quoted;
  };
  const Case cases[] = {
      {"/opt/vantro/vantro", "\"/opt/vantro/vantro\""},
      {"/home/a b/Vantro App/vantro", "\"/home/a b/Vantro App/vantro\""},
      {"/x/\"q\"/$HOME/`id`/a\\b", "\"/x/\\\"q\\\"/\\$HOME/\\`id\\`/a\\\\b\""},
      // A percent sign would start a field code.
      {"/x/100%/%u", "\"/x/100%%/%%u\""},
      {"/x/it's;&|<>~*?#()", "\"/x/it's;&|<>~*?#()\""},
      {"/x/\xC3\xA9t\xC3\xA9", "\"/x/\xC3\xA9t\xC3\xA9\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) {
    auto quoted = platform::quote_exec_argument(c.argument);
    ASSERT_TRUE(quoted) << c.argument;
    EXPECT_EQ(*quoted, c.quoted) << c.argument;
  }
  // The explicit length 5 keeps the NUL and the y after it; built from the literal alone, the
  // string would end at "/x/" and be accepted. Well-formed UTF-8 passes, as the cases above show.
  for (std::string bad : {std::string("/x/\xFF"), std::string("/x/\r"), std::string("/x/\x01"),
                          std::string("/x/\x7F"), std::string("/x/\0y", 5)}) {
    EXPECT_FALSE(platform::quote_exec_argument(bad)) << "accepted a control byte or bad UTF-8";
  }
}

TEST(AutostartExec, TheEntryStartsTheProgramHiddenAndEscapesTheExecLine) {
  const auto config = *app::AppConfig::create(app::product_settings());
  auto text = login_entry(config, "/opt/vantro/vantro");
  ASSERT_TRUE(text);
  // Compared as a whole, so the order of the keys and the final line feed count. The flag stands
  // outside the quotes and is therefore an argument of its own.
  EXPECT_EQ(*text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Vantro\n"
            "Comment=The net worth in the tray from login on\n"
            "Icon=vantro\n"
            "Exec=\"/opt/vantro/vantro\" --hidden\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  // The key file's own escapes come on top of the quoting: the backslash before a quote is
  // doubled, a line feed is written \n, a tab \t.
  auto odd = login_entry(config, "/a\"b/c\nd\te/vantro");
  ASSERT_TRUE(odd);
  EXPECT_NE(odd->find("Exec=\"/a\\\\\"b/c\\nd\\te/vantro\" --hidden\n"), std::string::npos) << *odd;
  // Without the program's path there is no entry to write.
  EXPECT_FALSE(login_entry(config, ""));
  // A bare program name is refused just like an empty path.
  EXPECT_FALSE(login_entry(config, "vantro"));
}

// Works on a scratch configuration directory, named by XDG_CONFIG_HOME, so the autostart entries
// of whoever runs the tests are left alone.
class OpenAtLogin : public testing::MenusFixture {
 protected:
  void SetUp() override {
    MenusFixture::SetUp();
    // mkdtemp writes the name it chose over the six X's, so it needs a writable string and not a
    // literal.
    std::string tmpl = (fs::temp_directory_path() / "vantro-autostart-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied before setenv, which may invalidate the pointer from getenv. The optional keeps
    // "unset" apart from "set but empty", and TearDown restores either one.
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    // The path that ends up in the Exec line. It is set anew for each test, because one of them
    // replaces it with an empty path.
    update::set_launch_arguments("/opt/vantro/vantro", {});
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    fs::remove_all(root_);
  }
  fs::path entry() const { return root_ / "config" / "autostart" / "vantro.desktop"; }
  // A file that cannot be opened reads as an empty string, so the searches in it fail as ordinary
  // expectations.
  std::string entry_text() const {
    std::ifstream in(entry());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // Compared with a plain bool, an optional without a value equals neither true nor false, so a
  // missing item cannot pass for an unchecked one.
  std::optional<bool> mark() const { return shell_->menu_item_checked(ids::open_at_login); }

  fs::path root_;
  std::optional<std::string> saved_;
};

TEST_F(OpenAtLogin, CheckingWritesTheEntryAndUncheckingRemovesIt) {
  start();
  EXPECT_EQ(mark(), false);
  EXPECT_EQ(activate(ids::open_at_login, Source::app_menu),
            (std::vector<std::string>{"menu_checked open_at_login on"}));
  EXPECT_EQ(mark(), true);
  EXPECT_NE(entry_text().find("Exec=\"/opt/vantro/vantro\" --hidden\n"), std::string::npos);
  EXPECT_NE(entry_text().find("X-GNOME-Autostart-enabled=true\n"), std::string::npos);
  // No temporary file may stay beside the finished entry.
  EXPECT_FALSE(fs::exists(entry().string() + ".tmp"));

  // The same id goes the other way now: the item is a toggle, and each activation records a single
  // change of the mark.
  EXPECT_EQ(activate(ids::open_at_login, Source::app_menu),
            (std::vector<std::string>{"menu_checked open_at_login off"}));
  EXPECT_EQ(mark(), false);
  EXPECT_FALSE(fs::exists(entry()));
  // Only the entry is removed; the autostart directory may hold other programs' entries.
  EXPECT_TRUE(fs::is_directory(entry().parent_path()));
}

TEST_F(OpenAtLogin, TheMarkAtStartIsTheEntrysPresence) {
  fs::create_directories(entry().parent_path());
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // start() builds the menus. Its text lacks every key the product writes, which shows that
  // presence alone sets the mark.
  std::ofstream(entry()) << "[Desktop Entry]\n";
  start();
  EXPECT_EQ(mark(), true);
  // Unchecked, the entry goes, whoever wrote it.
  activate(ids::open_at_login, Source::app_menu);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(mark(), false);
}

TEST_F(OpenAtLogin, AnEntryThatCannotBeWrittenLeavesTheMarkOff) {
  // A file where the autostart directory should be.
  fs::create_directories(root_ / "config");
  std::ofstream(root_ / "config" / "autostart") << "not a directory";
  start();
  activate(ids::open_at_login, Source::app_menu);
  EXPECT_EQ(mark(), false);
  // Now the other cause of failure, by itself: the file in the way is removed next, so the empty
  // path is the only thing left to stop the write.
  update::set_launch_arguments("", {});
  fs::remove(root_ / "config" / "autostart");
  activate(ids::open_at_login, Source::app_menu);
  EXPECT_EQ(mark(), false) << "written without the program's path";
  EXPECT_FALSE(fs::exists(entry()));
}

}  // namespace
}  // namespace vantro::menus
