/*
 * Checks how an update turns plain strings into decisions: which feed entries and address to ask
 * for, which directory to replace, what to call the old version and which command starts the app
 * again. The identity tests build a value with make_identity and derive lookup keys and the feed
 * address from it. System names, paths and plist text go in as arguments, so the macOS rules are
 * tested on a Linux build too.
 */
#include "update/identity.hpp"

#include <gtest/gtest.h>

#include "update/bundle.hpp"
#include "update/restart.hpp"

namespace vantro::update {
namespace {

TEST(UpdateIdentity, PlatformKeysInLookupOrderForBothSystems) {
  auto linux_id =
      make_identity("1.0.2", "linux", "x86_64", "com.pelmora.desktop", "/opt/Vantro/vantro");
  EXPECT_EQ(linux_id.platform_keys(),
            (std::vector<std::string>{"linux-x86_64-app", "linux-x86_64"}));
  auto mac_id = make_identity("1.0.2", "darwin", "x86_64", "com.pelmora.desktop",
                              "/Applications/Vantro.app/Contents/MacOS/vantro");
  EXPECT_EQ(mac_id.platform_keys(),
            (std::vector<std::string>{"darwin-x86_64-app", "darwin-x86_64"}));
  EXPECT_EQ(mac_id.install_target, "/Applications/Vantro.app");
  // Unlike the identities above, these two report the build itself, so the test passes only when
  // compiled for Linux on x86_64.
  EXPECT_EQ(build_os(), "linux");
  EXPECT_EQ(build_arch(), "x86_64");
}

TEST(UpdateIdentity, InstallTargetRule) {
  // The target is the executable's own directory, or two levels above it when the path runs
  // through Contents/MacOS. The count is fixed, not a search for the .app: from MacOS/sub the
  // climb ends at Vantro.app/Contents.
  struct Case {
    const char* exe;
    const char* target;
  } cases[] = {
      {"/Applications/Vantro.app/Contents/MacOS/vantro", "/Applications/Vantro.app"},
      {"/Users/a/Vantro.app/Contents/MacOS/sub/vantro", "/Users/a/Vantro.app/Contents"},
      {"/opt/Vantro/vantro", "/opt/Vantro"},
      {"/usr/bin/vantro", "/usr/bin"},
      {"/home/u/apps/Vantro/bin/vantro", "/home/u/apps/Vantro/bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(install_target_for(c.exe), c.target) << c.exe;
}

TEST(UpdateIdentity, FeedPathAndPlaceholders) {
  EXPECT_EQ(feed_path_for("linux"), "/downloads/linux/latest.json");
  EXPECT_EQ(feed_path_for("darwin"), "/downloads/mac/latest.json");
  // The version carries a plus sign, a control byte and a two-byte UTF-8 letter, which must come
  // out as %2B, %01 and %C3%A9. Placeholders are recognised with literal braces and with braces
  // already escaped as %7B and %7D.
  auto id = make_identity("1.0.2+b\x01\xc3\xa9", "linux", "x86_64", "x", "/opt/V/v");
  EXPECT_EQ(
      substitute_feed_url("https://h/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/"
                          "%7B%7Bcurrent_version%7D%7D?k={{bundle_type}}&v={{current_version}}"
                          "&t={{target}}-{{arch}}/%7B%7Bbundle_type%7D%7D",
                          id),
      "https://h/linux/x86_64/1.0.2%2Bb%01%C3%A9?k=app&v=1.0.2%2Bb%01%C3%A9"
      "&t=linux-x86_64/app");
  EXPECT_EQ(substitute_feed_url("https://h/downloads/linux/latest.json", id),
            "https://h/downloads/linux/latest.json");
}

TEST(UpdateBundle, PreviousVersionNameAndPlist) {
  EXPECT_EQ(previous_version_name("/Applications/Vantro.app"), "Vantro (previous version).app");
  EXPECT_EQ(previous_version_name("/opt/Vantro"), "Vantro (previous version)");
  // With a trailing slash the path's last component is empty, so the name has to come from the one
  // before it.
  EXPECT_EQ(previous_version_name("/opt/Vantro/"), "Vantro (previous version)");

  const char* plist = R"(<?xml version="1.0"?><plist version="1.0"><dict>
    <key>CFBundleIdentifier</key>
    <string>com.pelmora.desktop</string>
    <key>CFBundleExecutable</key> <string>Vantro &amp; Co</string>
    <key>LSUIElement</key><true/>
  </dict></plist>)";
  EXPECT_EQ(plist_string(plist, "CFBundleIdentifier"), "com.pelmora.desktop");
  EXPECT_EQ(plist_string(plist, "CFBundleExecutable"), "Vantro & Co");
  EXPECT_EQ(plist_string(plist, "LSUIElement"), std::nullopt);
  EXPECT_EQ(plist_string(plist, "Missing"), std::nullopt);
}

TEST(UpdateRestart, MacAndLinuxRelaunchSteps) {
  std::vector<std::string> args{"--flag", "pelmora://auth/callback?code=1"};
  auto open = mac_open_step("/Applications/Vantro.app/Contents/MacOS/vantro", args);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->argv,
            (std::vector<std::string>{"/usr/bin/open", "-n", "/Applications/Vantro.app", "--args",
                                      "--flag", "pelmora://auth/callback?code=1"}));
  EXPECT_FALSE(open->replaces_process);
  EXPECT_FALSE(mac_open_step("/opt/Vantro/vantro", args));
  EXPECT_FALSE(mac_open_step("/x/Contents/Other/vantro", args));

  const char* plist = "<dict><key>CFBundleExecutable</key><string>Vantro</string></dict>";
  // The name comes from the plist and not from the running path, so an update that renames its
  // executable can still be relaunched: old becomes Vantro.
  EXPECT_EQ(mac_bundle_executable("/A/Vantro.app/Contents/MacOS/old", plist),
            "/A/Vantro.app/Contents/MacOS/Vantro");
  EXPECT_EQ(mac_bundle_executable("/A/Vantro.app/Contents/MacOS/old",
                                  "<dict><key>CFBundleExecutable</key><integer>1</integer></dict>"),
            std::nullopt);

  auto exec = linux_exec_step("/opt/Vantro/vantro", args);
  EXPECT_TRUE(exec.replaces_process);
  EXPECT_EQ(exec.argv, (std::vector<std::string>{"/opt/Vantro/vantro", "--flag",
                                                 "pelmora://auth/callback?code=1"}));
}

}  // namespace
}  // namespace vantro::update
