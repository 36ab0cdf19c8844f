#include "window/offline_fallback.hpp"

#include <gtest/gtest.h>

#include "window_fixture.hpp"

namespace vantro::window {
namespace {

using shell::LoadErrorKind;
using shell::LoadFailure;

NavigationSettings product() {
  static const config::AppConfig config = *config::AppConfig::create(config::product_settings());
  return NavigationSettings::from(config);
}

struct Case {
  const char* what;
  LoadFailure failure;
  bool offline_page;
};

// The defaults form a failure that qualifies if its URL does: a network error in the main frame of
// the window labelled main. A row overrides only the part it tests.
LoadFailure failed(const char* url, LoadErrorKind kind = LoadErrorKind::network,
                   bool main_frame = true, const char* label = "main") {
  return LoadFailure{label, kind, main_frame, url, "connection refused"};
}

TEST(OfflineFallback, WhichFailuresShowTheOfflinePage) {
  // Pairs of rows mark the borders: port 8443 still counts as the service but plain http does not,
  // and on the sign-in host a storage path qualifies while the authorize path does not.
  const Case cases[] = {
      {"service page, network", failed("https://app.pelmora.com/portfolio"), true},
      {"service page with a query", failed("https://app.pelmora.com/alerts?tab=1#top"), true},
      {"www. service host", failed("https://www.app.pelmora.com/"), true},
      {"payments partner", failed("https://checkout.stripe.com/c/pay/cs_1"), true},
      {"billing partner", failed("https://billing.stripe.com/p/session/x"), true},
      {"sign-in partner host", failed("https://proj.supabase.co/storage/v1/x.pdf"), true},
      {"bank-linking partner", failed("https://cdn.plaid.com/link/v2/stable/link.html"), true},
      {"cancelled", failed("https://app.pelmora.com/portfolio", LoadErrorKind::cancelled), false},
      {"refused by policy", failed("https://app.pelmora.com/x", LoadErrorKind::refused), false},
      {"certificate", failed("https://app.pelmora.com/x", LoadErrorKind::certificate), false},
      {"other error", failed("https://app.pelmora.com/x", LoadErrorKind::other), false},
      {"a frame", failed("https://app.pelmora.com/embed", LoadErrorKind::network, false), false},
      {"another window", failed("https://app.pelmora.com/", LoadErrorKind::network, true, "x"),
       false},
      {"a site the policy sends to the browser", failed("https://www.example.org/"), false},
      {"the service over http", failed("http://app.pelmora.com/portfolio"), false},
      {"the service on another port", failed("https://app.pelmora.com:8443/"), true},
      {"sign-in authorize request (goes to the browser)",
       failed("https://proj.supabase.co/auth/v1/authorize?redirect_to=x"), false},
      {"the offline page itself", failed("vantro://localhost/"), false},
      {"unparseable URL", failed("https://exa mple.com/"), false},
      {"empty URL", failed(""), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shows_offline_page(product(), c.failure), c.offline_page) << c.what;
  }
}

// GoogleTest refuses TEST and TEST_F in one suite, so the windowed tests need a suite name of
// their own.
class OfflineFallbackWindow : public testing::WindowFixture {};

TEST_F(OfflineFallbackWindow, NetworkFailureLoadsTheOfflinePageAndLeavesOneLineWithoutTheQuery) {
  start();
  shell_->clear_effects();
  ::testing::internal::CaptureStderr();
  LoadFailure failure = failed("https://app.pelmora.com/auth/callback?code=SECRET#frag");
  failure.reason = "name not found";
  EXPECT_TRUE(shell_->inject_load_failure(failure));
  // Loaded once the engine's signal is over, not inside the hook.
  EXPECT_EQ(current_url(), "https://app.pelmora.com/portfolio");
  shell_->pump();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(current_url(), "vantro://localhost/");
  EXPECT_EQ(err,
            "vantro: page load: name not found: https://app.pelmora.com/auth/callback; "
            "showing the offline page\n");
  EXPECT_EQ(err.find("SECRET"), std::string::npos);
}

TEST_F(OfflineFallbackWindow, OtherFailuresKeepTheEnginesHandlingSilently) {
  start();
  // One window serves all four kinds: none of them navigates, so each pass begins on the portfolio
  // page again.
  for (LoadErrorKind kind : {LoadErrorKind::certificate, LoadErrorKind::cancelled,
                             LoadErrorKind::refused, LoadErrorKind::other}) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(shell_->inject_load_failure(failed("https://app.pelmora.com/alerts", kind)));
    shell_->pump();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(current_url(), "https://app.pelmora.com/portfolio");
  }
}

TEST_F(OfflineFallbackWindow, NetworkBackRetriesOnlyFromTheOfflinePage) {
  start();
  // On a service page nothing reloads.
  shell_->inject_network_back();
  shell_->pump();
  EXPECT_TRUE(effects_matching("navigate").empty());
  EXPECT_EQ(shell_->window(kMainWindow)->page_loads, 1);

  ::testing::internal::CaptureStderr();
  shell_->inject_load_failure(failed("https://app.pelmora.com/alerts"));
  shell_->pump();
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_EQ(current_url(), "vantro://localhost/");
  // Drops what loading the offline page recorded, so the exact comparison below sees the retry
  // alone.
  shell_->clear_effects();
  shell_->inject_network_back();
  shell_->pump();
  // The retry opens the portfolio, not the /alerts address that failed.
  EXPECT_EQ(current_url(), "https://app.pelmora.com/portfolio");
  EXPECT_EQ(effects_matching("navigate"),
            std::vector<std::string>{"navigate main https://app.pelmora.com/portfolio"});
}

}  // namespace
}  // namespace vantro::window
