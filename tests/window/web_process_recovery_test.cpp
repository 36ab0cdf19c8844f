#include "window/web_process_recovery.hpp"

#include <gtest/gtest.h>

#include "runtime/virtual_clock.hpp"
#include "window_fixture.hpp"

namespace vantro::window {
namespace {

using namespace std::chrono_literals;
using Kind = RecoveryStep::Kind;
using shell::WebProcessEnd;

constexpr std::string_view kOrigin = "https://app.pelmora.com";

NavigationSettings product() {
  static const app::AppConfig config = *app::AppConfig::create(app::product_settings());
  return NavigationSettings::from(config);
}

std::string portfolio() {
  return std::string(kOrigin) + "/portfolio";
}

TEST(WebProcessRecovery, WhichPageIsLoadedAgain) {
  const struct {
    const char* committed;
    std::string expected;
  } cases[] = {
      {"https://app.pelmora.com/alerts?tab=2#x", "https://app.pelmora.com/alerts?tab=2#x"},
      {"https://checkout.stripe.com/c/pay/cs_1", "https://checkout.stripe.com/c/pay/cs_1"},
      {"vantro://localhost/", "vantro://localhost/"},  // the offline page
      // A page the policy does not keep in the window, or none committed yet.
      {"https://www.example.org/", portfolio()},
      {"http://app.pelmora.com/alerts", portfolio()},
      {"", portfolio()},
      {"not a url", portfolio()},
      // The notice's own process: it still stands for its page.
      {"vantro://localhost/page-stopped?reload=https%3A%2F%2Fapp.pelmora.com%2Fimport",
       "https://app.pelmora.com/import"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(page_to_reload(product(), c.committed), c.expected) << c.committed;
}

TEST(WebProcessRecovery, ASecondEndWithinThirtySecondsShowsTheNotice) {
  const runtime::TimePoint now = runtime::TimePoint{} + 1000h;
  const std::string page = "https://app.pelmora.com/accounts";
  const struct {
    const char* what;
    std::optional<runtime::TimePoint> previous;
    Kind kind;
  } cases[] = {
      {"first end", std::nullopt, Kind::reload},
      {"1 s after the last", now - 1s, Kind::show_notice},
      {"exactly 30 s after", now - 30s, Kind::show_notice},
      {"just over 30 s after", now - 30s - 1ms, Kind::reload},
      {"an hour after", now - 1h, Kind::reload},
  };
  for (const auto& c : cases) {
    RecoveryStep step = decide_recovery(product(), c.previous, now, page);
    EXPECT_EQ(step.kind, c.kind) << c.what;
    EXPECT_EQ(step.url, c.kind == Kind::reload ? page : page_stopped_url(page)) << c.what;
  }
}

TEST(WebProcessRecovery, TheNoticeReloadsOnlyAWebPageThePolicyKeeps) {
  const std::string odd = "https://app.pelmora.com/a?b=1&c=%20d#e";
  EXPECT_EQ(notice_reload_target(product(), page_stopped_url(odd)), odd);
  const struct {
    const char* notice;
    std::optional<std::string> expected;
  } cases[] = {
      {"vantro://localhost/page-stopped?reload=javascript%3Aalert(1)", portfolio()},
      {"vantro://localhost/page-stopped?reload=vantro%3A%2F%2Flocalhost%2F", portfolio()},
      {"vantro://localhost/page-stopped?reload=https%3A%2F%2Fwww.example.org%2F", portfolio()},
      {"vantro://localhost/page-stopped?reload=http%3A%2F%2Fapp.pelmora.com%2F", portfolio()},
      {"vantro://localhost/page-stopped", portfolio()},
      {"vantro://localhost/page-stopped?other=https%3A%2F%2Fapp.pelmora.com%2Fx", portfolio()},
      // Not the notice.
      {"vantro://localhost/", std::nullopt},
      {"https://app.pelmora.com/page-stopped?reload=x", std::nullopt},
      {"vantro://elsewhere/page-stopped?reload=https%3A%2F%2Fapp.pelmora.com%2F", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(notice_reload_target(product(), c.notice), c.expected) << c.notice;
}

class RecoveryWindow : public testing::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    runtime_ = std::make_unique<runtime::AsyncRuntime>(runtime::AsyncRuntime::Options{1, &clock_});
    app_ = std::make_unique<app::AppHandle>(config_, *shell_, nullptr, runtime_.get());
    start();
  }

  // Ends the window's web process; returns the stderr line it left.
  std::string end_process(WebProcessEnd reason) {
    ::testing::internal::CaptureStderr();
    shell_->inject_web_process_terminated(kMainWindow, reason);
    // The load starts once the engine's signal has returned, not inside it.
    EXPECT_TRUE(effects_matching("navigate").empty());
    shell_->pump();
    return ::testing::internal::GetCapturedStderr();
  }

  runtime::VirtualClock clock_;
  std::unique_ptr<runtime::AsyncRuntime> runtime_;
};

TEST_F(RecoveryWindow, AnEndReloadsThePageAndASecondSoonAfterShowsTheNotice) {
  ASSERT_TRUE(shell_->inject_navigation_request(
      kMainWindow, std::string(kOrigin) + "/auth/callback?code=SECRET"));
  shell_->clear_effects();
  EXPECT_EQ(end_process(WebProcessEnd::crashed),
            "vantro: the page's web process: crashed on https://app.pelmora.com/auth/callback; "
            "loading https://app.pelmora.com/auth/callback again\n");
  EXPECT_EQ(current_url(), std::string(kOrigin) + "/auth/callback?code=SECRET");
  EXPECT_EQ(effects_matching("navigate").size(), 1u);

  clock_.advance(12s);
  shell_->clear_effects();
  EXPECT_EQ(end_process(WebProcessEnd::exceeded_memory),
            "vantro: the page's web process: exceeded the engine's memory limit on "
            "https://app.pelmora.com/auth/callback; it ended twice within 30 s, showing the "
            "notice\n");
  const std::string notice = page_stopped_url(std::string(kOrigin) + "/auth/callback?code=SECRET");
  EXPECT_EQ(current_url(), notice);

  // Reload on the notice goes back to the page it stands for, without showing the window.
  shell_->clear_effects();
  ASSERT_TRUE(shell_->hide(kMainWindow).has_value());
  reload_main_window(*app_);
  EXPECT_EQ(current_url(), std::string(kOrigin) + "/auth/callback?code=SECRET");
  EXPECT_FALSE(shell_->window(kMainWindow)->visible);

  // Long after the last end, an end reloads again.
  clock_.advance(31s);
  shell_->clear_effects();
  const std::string line = end_process(WebProcessEnd::terminated_by_program);
  EXPECT_NE(line.find("terminated by the program"), std::string::npos) << line;
  EXPECT_EQ(current_url(), std::string(kOrigin) + "/auth/callback?code=SECRET");
}

TEST_F(RecoveryWindow, ReloadOnAnOrdinaryPageGoesThroughTheWebView) {
  shell_->clear_effects();
  const int loads = shell_->window(kMainWindow)->page_loads;
  reload_main_window(*app_);
  EXPECT_EQ(shell_->effects(), std::vector<std::string>{"reload main"});
  EXPECT_EQ(shell_->window(kMainWindow)->page_loads, loads + 1);
  EXPECT_EQ(current_url(), portfolio());
}

TEST_F(RecoveryWindow, AnEndOfAnotherWindowIsNotTheMainWindows) {
  shell_->clear_effects();
  ::testing::internal::CaptureStderr();
  WebProcessRecovery recovery(*app_);
  recovery.on_terminated({"other", WebProcessEnd::crashed, portfolio()});
  shell_->pump();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(shell_->effects().empty());
}

}  // namespace
}  // namespace vantro::window
