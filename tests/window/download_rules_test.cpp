/*
 * Checks what name a download is offered under and which requests may open a save dialog at all.
 * Two tables feed clean_download_name and download_policy directly, and both build their rows from
 * shared constants and the request() helper. The later tests send the same requests through a
 * headless shell, where the answer also depends on state: an accepted request leaves a dialog
 * showing until finish_download_dialog is called, and a request made in between is refused. A
 * window that has no download hook refuses even a request the policy would accept.
 */
#include "window/download_rules.hpp"

#include <gtest/gtest.h>

#include <string>

#include "window_fixture.hpp"

namespace vantro::window {
namespace {

struct NameCase {
  const char* what;
  std::string suggested;
  std::string cleaned;
};

// Must stay above kNames, which copies it while the file's globals are initialised in order of
// definition. At 300 bytes it is over the 255 that a cleaned name may have.
const std::string kLong(300, 'a');

// Separators become "_" and leading dots go, so "../../.bashrc" turns into ".._.._.bashrc" and
// then "_.._.bashrc". Some literals are split in two because a hex escape takes in every hex digit
// after it: "\xA9" followed directly by "c" would be read as one number. In the long-name rows the
// extension counts towards the limit, 251 + 4 = 255.
const NameCase kNames[] = {
    {"plain name kept", "2026-11.csv", "2026-11.csv"},
    {"UTF-8 kept",
     "relev\xC3\xA9 d\xC3\xA9"
     "cembre.pdf",
     "relev\xC3\xA9 d\xC3\xA9"
     "cembre.pdf"},
    {"path climbs out of the folder", "../../.bashrc", "_.._.bashrc"},
    {"absolute path", "/etc/passwd", "_etc_passwd"},
    {"backslash path", "..\\..\\x.exe", "_.._x.exe"},
    {"leading dot", ".bashrc", "bashrc"},
    {"several leading dots and blanks", " . ..profile", "profile"},
    {"control characters dropped",
     "a\nb\rc\td\x01"
     "e\x7F.csv",
     "abcde.csv"},
    {"C1 control dropped",
     "a\xC2\x85"
     "b.csv",
     "ab.csv"},
    {"newline cannot start a dot-file", "\n.bashrc", "bashrc"},
    {"ill-formed bytes replaced", "a\xFF\xC3.csv", "a__.csv"},
    {"a truncated sequence is one mark",
     "a\xE2\x82"
     "b",
     "a_b"},
    {"overlong slash is not a separator, and not kept",
     "a\xC0\xAF"
     "b",
     "a__b"},
    {"trailing blanks trimmed", "report.csv  ", "report.csv"},
    {"empty", "", "download"},
    {"only dots", "..", "download"},
    {"only separators and dots", "/", "_"},
    {"only control characters", "\x01\x02", "download"},
    {"long name keeps its extension", kLong + ".csv", std::string(251, 'a') + ".csv"},
    {"long name without extension", kLong, std::string(255, 'a')},
};

TEST(DownloadRules, CleanNameTable) {
  for (const NameCase& c : kNames) {
    EXPECT_EQ(clean_download_name(c.suggested), c.cleaned) << c.what;
  }
}

TEST(DownloadRules, LongNameIsCutOnACharacterBoundary) {
  std::string name;
  for (int i = 0; i < 200; ++i) name += "\xC3\xA9";  // 400 bytes
  const std::string cleaned = clean_download_name(name + ".csv");
  EXPECT_LE(cleaned.size(), 255u);
  EXPECT_TRUE(cleaned.ends_with(".csv"));
  // 251 bytes are left for the stem: 125 whole characters, not 125 and a half.
  EXPECT_EQ(cleaned.size(), 250u + 4u);
}

// One request and whether it may open the save dialog; what labels the row in a failure message.
struct PolicyCase {
  const char* what;
  shell::DownloadRequest request;
  bool ask;
};

shell::DownloadRequest request(bool main_frame, std::string source, std::string top,
                               bool dialog_open = false) {
  // The URL is put together from source before source is moved into the request; the other order
  // would read a moved-from string. The suggested name starts with a dot on purpose, so a verdict
  // that carries "2026-11.csv" shows that the policy cleaned the name.
  shell::DownloadRequest r;
  r.url = source + "/statements/2026-11.csv";
  r.main_frame = main_frame;
  r.source_origin = std::move(source);
  r.top_origin = std::move(top);
  r.suggested_name = ".2026-11.csv";
  r.dialog_open = dialog_open;
  return r;
}

constexpr const char* kService = "https://app.pelmora.com";

// A top-level page may ask whatever its origin, while a frame needs the same origin as the page,
// port included. Equal text is not enough for a frame: "null" against "null" and empty against
// empty are both refused. An open dialog refuses even the top-level page.
const PolicyCase kPolicy[] = {
    {"top-level page", request(true, kService, kService), true},
    {"top-level page of another origin", request(true, "https://other.example", kService), true},
    {"frame of the page's own origin", request(false, kService, kService), true},
    {"frame of another origin", request(false, "https://ads.example", kService), false},
    {"frame of another port", request(false, "https://app.pelmora.com:444", kService), false},
    {"frame with an opaque origin", request(false, "null", "null"), false},
    {"frame whose origin is unknown", request(false, "", ""), false},
    {"while a save dialog shows", request(true, kService, kService, true), false},
};

TEST(DownloadRules, WhoMayAsk) {
  for (const PolicyCase& c : kPolicy) {
    shell::DownloadVerdict verdict = download_policy(c.request);
    EXPECT_EQ(verdict.ask, c.ask) << c.what;
    // The name is compared just for accepted requests; what a refused verdict holds in it is left
    // open.
    if (c.ask) {
      EXPECT_EQ(verdict.name, "2026-11.csv") << c.what;
    }
  }
}

// ---- installed on the window

using DownloadsOnWindow = testing::WindowFixture;

// All three requests carry dialog_open as false, so the second refusal has to come from the dialog
// the first request left showing. The effect log tells the outcomes apart: an accepted request is
// recorded with its cleaned name, a refused one with its full URL.
TEST_F(DownloadsOnWindow, OneDialogAtATime) {
  start();
  auto first = shell_->inject_download(kMainWindow, request(true, kService, kService));
  auto stacked = shell_->inject_download(kMainWindow, request(true, kService, kService));
  shell_->finish_download_dialog(kMainWindow);
  auto after = shell_->inject_download(kMainWindow, request(true, kService, kService));
  EXPECT_TRUE(first.ask);
  EXPECT_FALSE(stacked.ask);
  EXPECT_TRUE(after.ask);
  EXPECT_EQ(effects_matching("download_"),
            (std::vector<std::string>{
                "download_asked main 2026-11.csv",
                "download_refused main https://app.pelmora.com/statements/2026-11.csv",
                "download_asked main 2026-11.csv"}));
}

TEST_F(DownloadsOnWindow, FrameOfAnotherOriginIsRefused) {
  start();
  EXPECT_FALSE(
      shell_->inject_download(kMainWindow, request(false, "https://ads.example", kService)).ask);
  // The refusal holds no dialog: the page's own download still asks.
  EXPECT_TRUE(shell_->inject_download(kMainWindow, request(true, kService, kService)).ask);
}

TEST(DownloadsWithoutHook, AreRefused) {
  // A window created without a download hook never writes a download.
  auto shell = shell::HeadlessShell::create();
  ASSERT_TRUE(shell.has_value());
  shell::HeadlessShell& s = **shell;
  ASSERT_TRUE(s.start(shell::RunHandlers{[&s]() -> Result<void> {
                 shell::WindowOptions options;
                 options.label = "plain";
                 options.url = *url::Url::parse("https://app.pelmora.com/");
                 return s.create_window(std::move(options));
               }}).has_value());
  // The same request is accepted in the policy table, so the refusal here comes from the window
  // having no hook and not from the request.
  EXPECT_FALSE(s.inject_download("plain", request(true, kService, kService)).ask);
}

}  // namespace
}  // namespace vantro::window
