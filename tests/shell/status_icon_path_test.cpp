/*
 * Tests the search for the icon theme folder: the application directory is tried first, then the
 * data directories in order, and the result is the icons folder below the first one that holds the
 * icon as a file. The fixture gives each test a temporary tree of its own, in which two helpers
 * build folders with and without the icon.
 */
#include "shell/gtk/status_icon_path.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vantro::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kName = "vantro-tray-symbolic";

class StatusIconPath : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vantro-status-icon-XXXXXX").string();
    // mkdtemp replaces the six X characters in the string itself, so root_ can be taken from tmpl
    // only after the call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Puts the icon below folder/icons as a theme folder holds it.
  std::string with_icon(const std::string& folder) {
    // status_icon_in_theme has to give a relative path, because operator/ would discard root_ and
    // folder in front of an absolute one.
    const fs::path file = root_ / folder / "icons" / status_icon_in_theme(kName);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "<svg/>";
    return (root_ / folder).string();
  }
  // The folder does exist, so a lookup that passes over it does so for want of the icon.
  std::string without_icon(const std::string& folder) {
    fs::create_directories(root_ / folder);
    return (root_ / folder).string();
  }

  fs::path root_;
};

TEST_F(StatusIconPath, PicksTheFirstFolderThatHoldsTheIcon) {
  struct Case {
    const char* what;
    std::string app_dir;
    std::vector<std::string> data_dirs;
    std::string expected;
  };
  const std::string app = with_icon("app"), bare_app = without_icon("bare-app");
  const std::string user = with_icon("user"), system = with_icon("system");
  const std::string empty = without_icon("empty");
  // The icon's name as a folder is not the icon.
  fs::create_directories(root_ / "dir-only" / "icons" / status_icon_in_theme(kName));
  const std::string dir_only = (root_ / "dir-only").string();
  // Both user and system hold the icon, so the rows that list the two show the search order. A
  // miss everywhere gives an empty string.
  const Case cases[] = {
      {"the application directory before the themes", app, {user, system}, app + "/icons"},
      {"an application directory without it", bare_app, {empty, system}, system + "/icons"},
      {"the first data directory that holds it", bare_app, {user, system}, user + "/icons"},
      {"a folder named like the icon", dir_only, {system}, system + "/icons"},
      {"a relative data directory", bare_app, {"relative/share", system}, system + "/icons"},
      {"nowhere", bare_app, {empty, ""}, ""},
      {"no application directory", "", {system}, system + "/icons"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(status_icon_theme_path(c.app_dir, c.data_dirs, kName), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace vantro::shell
