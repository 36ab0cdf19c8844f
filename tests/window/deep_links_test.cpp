/*
 * Checks how links of the app's own scheme become visits to the sign-in callback page on the
 * service origin. A table first exercises the pure mapping and the argument filter. The later
 * tests run a headless shell and either call the handler directly or connect a listener that
 * receives URLs from the shell. They judge the outcome by the shell's recorded effects and the
 * window's current URL. Work posted to the shell runs when it is pumped, so the pump comes before
 * the checks.
 */
#include "window/deep_links.hpp"

#include <gtest/gtest.h>

#include "window_fixture.hpp"

namespace vantro::window {
namespace {

constexpr std::string_view kOrigin = "https://app.pelmora.com";
constexpr const char* kCallback = "https://app.pelmora.com/auth/callback";

// The target is compared with the serialised result character by character, so parameter order and
// percent-encoding are part of the expectation.
struct MapCase {
  const char* url;
  const char* target;  // nullptr: not a sign-in return
};

// Only code, next, error and error_description survive, in the link's order and with duplicates
// kept; if none is left, the target has no question mark. Names are matched after decoding and by
// exact case, so %63ode passes as code while CODE is dropped. Values are decoded and encoded
// again: a%20b becomes a+b. User, port and fragment are ignored, but host and path must match
// exactly. The parser lowercases the scheme but not the host of a custom scheme, hence PELMORA: is
// accepted and AUTH is not.
const MapCase kMapCases[] = {
    {"pelmora://auth/callback?code=abc&next=%2Fportfolio&utm=x",
     "https://app.pelmora.com/auth/callback?code=abc&next=%2Fportfolio"},
    {"pelmora://auth/callback", kCallback},
    {"pelmora://auth/callback?", kCallback},
    {"pelmora://auth/callback?utm=x&ref=y", kCallback},
    {"pelmora://auth/callback?error=access_denied&error_description=User+cancelled",
     "https://app.pelmora.com/auth/callback?error=access_denied&error_description=User+cancelled"},
    {"pelmora://auth/callback?error_description=a%20b",
     "https://app.pelmora.com/auth/callback?error_description=a+b"},
    {"pelmora://auth/callback?code=1&code=2",
     "https://app.pelmora.com/auth/callback?code=1&code=2"},
    {"pelmora://auth/callback?next=%2Fa&x=1&code=c&error=e",
     "https://app.pelmora.com/auth/callback?next=%2Fa&code=c&error=e"},
    {"pelmora://auth/callback?next=/a%26b", "https://app.pelmora.com/auth/callback?next=%2Fa%26b"},
    {"pelmora://auth/callback?%63ode=abc", "https://app.pelmora.com/auth/callback?code=abc"},
    {"pelmora://auth/callback?CODE=abc&Next=x", kCallback},
    {"pelmora://auth/callback?code=abc#frag", "https://app.pelmora.com/auth/callback?code=abc"},
    {"pelmora://u:p@auth:99/callback?code=1", "https://app.pelmora.com/auth/callback?code=1"},
    {"PELMORA://auth/callback?code=1", "https://app.pelmora.com/auth/callback?code=1"},
    // not sign-in returns
    {"pelmora://auth/callback/", nullptr},
    {"pelmora://AUTH/callback", nullptr},
    {"pelmora://auth/Callback", nullptr},
    {"pelmora://auth/other", nullptr},
    {"pelmora://auth", nullptr},
    {"pelmora:/callback", nullptr},
    {"pelmora:///callback", nullptr},
    {"pelmora:auth/callback", nullptr},
    {"https://auth/callback?code=1", nullptr},
    {"vantro://auth/callback?code=1", nullptr},
};

TEST(DeepLinks, SignInReturnMapping) {
  for (const MapCase& c : kMapCases) {
    SCOPED_TRACE(c.url);
    auto url = url::Url::parse(c.url);
    // Stops the test here on a bad table entry, because the next step dereferences the parse
    // result.
    ASSERT_TRUE(url.has_value()) << url.error().message;
    auto target = map_sign_in_return(kOrigin, *url);
    if (c.target) {
      ASSERT_TRUE(target.has_value());
      EXPECT_EQ(target->href(), c.target);
    } else {
      // The streamed text is evaluated only if the expectation fails, which is exactly when target
      // holds a value to dereference.
      EXPECT_FALSE(target.has_value()) << target->href();
    }
  }
}

TEST(DeepLinks, SchemeUrlsInArguments) {
  // The scheme must open the argument and be followed by a colon, in either case. The bare word,
  // the empty string and the path that merely contains the scheme are skipped; matches come back
  // unaltered and in order.
  const std::vector<std::string> args{
      "--flag", "pelmora://auth/callback?code=1", "https://example.com/", "pelmora",
      "",       "PELMORA://auth/callback",        "/tmp/pelmora://x"};
  EXPECT_EQ(
      scheme_urls_in_arguments(args, "pelmora"),
      (std::vector<std::string>{"pelmora://auth/callback?code=1", "PELMORA://auth/callback"}));
  EXPECT_TRUE(scheme_urls_in_arguments({}, "pelmora").empty());
}

// ---- on the window

class DeepLinksOnWindow : public testing::WindowFixture {
 protected:
  // Dereferences each parse result unchecked, so pass only texts that parse. Unparseable input has
  // to go through the shell's own delivery instead.
  std::vector<url::Url> parse_all(std::initializer_list<const char*> texts) {
    std::vector<url::Url> out;
    for (const char* t : texts) out.push_back(*url::Url::parse(t));
    return out;
  }
};

TEST_F(DeepLinksOnWindow, AcceptedUrlShowsAndNavigates) {
  start();
  (void)shell_->hide(kMainWindow);
  // Drops the effects of starting and hiding, since the whole effect list is compared below.
  shell_->clear_effects();
  handle_opened_urls(*app_,
                     parse_all({"pelmora://auth/callback?code=abc&next=%2Fportfolio&utm=x"}));
  shell_->pump();
  // The order matters here: the window is brought forward before it navigates.
  EXPECT_EQ(shell_->effects(),
            (std::vector<std::string>{
                "unminimize main", "show main", "focus main",
                "navigate main https://app.pelmora.com/auth/callback?code=abc&next=%2Fportfolio"}));
  EXPECT_EQ(current_url(), "https://app.pelmora.com/auth/callback?code=abc&next=%2Fportfolio");
  EXPECT_TRUE(shell_->window(kMainWindow)->visible);
}

TEST_F(DeepLinksOnWindow, MixedDeliveryEndsOnTheLastAcceptedUrl) {
  start();
  shell_->clear_effects();
  handle_opened_urls(
      *app_, parse_all({"https://example.com/", "pelmora://auth/callback?code=1",
                        "pelmora://auth/other?code=x", "pelmora://auth/callback?code=2#f"}));
  shell_->pump();
  // Both accepted links navigate, in delivery order, so the last one decides where the window
  // ends. The outside address and the other path are skipped without stopping the loop.
  EXPECT_EQ(
      effects_matching("navigate "),
      (std::vector<std::string>{"navigate main https://app.pelmora.com/auth/callback?code=1",
                                "navigate main https://app.pelmora.com/auth/callback?code=2"}));
  EXPECT_EQ(current_url(), "https://app.pelmora.com/auth/callback?code=2");
  // An ignored https link is not passed on to the browser either.
  EXPECT_TRUE(shell_->opened_urls().empty());
}

TEST_F(DeepLinksOnWindow, IgnoredUrlsDoNotBringTheWindowForward) {
  start();
  (void)shell_->hide(kMainWindow);
  shell_->clear_effects();
  // Each of these parses as a URL but maps to no target, so even showing or focusing must not
  // happen.
  handle_opened_urls(*app_, parse_all({"pelmora://auth/callback/", "pelmora://AUTH/callback",
                                       "pelmora://auth/other", "pelmora:/callback"}));
  shell_->pump();
  EXPECT_TRUE(shell_->effects().empty());
  EXPECT_FALSE(shell_->window(kMainWindow)->visible);
}

TEST_F(DeepLinksOnWindow, WithoutTheWindowNothingHappens) {
  start({}, /*with_window=*/false);
  handle_opened_urls(*app_, parse_all({"pelmora://auth/callback?code=1"}));
  shell_->pump();
  EXPECT_TRUE(effects_matching("navigate").empty());
}

TEST_F(DeepLinksOnWindow, HeldUrlsAreHandledOnceAtConnection) {
  // Held before the start, as when the system hands over a link before any listener exists.
  // Connecting during start must collect it.
  shell_->hold_open_urls({"pelmora://auth/callback?code=held"});
  start([this] { connect_deep_links(*app_); });
  EXPECT_EQ(current_url(), "https://app.pelmora.com/auth/callback?code=held");
  EXPECT_FALSE(shell_->take_held_open_urls().has_value()) << "the query is made once";
}

TEST_F(DeepLinksOnWindow, LaterDeliveriesReachTheListener) {
  start([this] { connect_deep_links(*app_); });
  shell_->clear_effects();
  shell_->post_open_urls({"mailto:x@y.example", "pelmora://auth/callback?error=access_denied"});
  shell_->pump();
  EXPECT_EQ(current_url(), "https://app.pelmora.com/auth/callback?error=access_denied");
  // A delivery with a text that is no URL cannot be read as a list of URLs: dropped whole.
  shell_->post_open_urls({"pelmora://auth/callback?code=2", "not a url"});
  shell_->pump();
  EXPECT_EQ(current_url(), "https://app.pelmora.com/auth/callback?error=access_denied");
  // Counts since the effects were cleared: one from the first delivery, none from the dropped one,
  // although its first text alone would have been accepted.
  EXPECT_EQ(effects_matching("navigate").size(), 1u);
}

TEST_F(DeepLinksOnWindow, DeliveryFromAnotherThreadIsHandledOnTheUiThread) {
  start([this] { connect_deep_links(*app_); });
  // Joined before the pump, so the delivery is surely queued when the UI thread looks for it.
  std::thread([this] { shell_->post_open_urls({"pelmora://auth/callback?code=t"}); }).join();
  shell_->pump();
  EXPECT_EQ(current_url(), "https://app.pelmora.com/auth/callback?code=t");
}

TEST_F(DeepLinksOnWindow, FailedNavigationIsIgnored) {
  start([this] { connect_deep_links(*app_); });
  // Set after the start, so the window's first load is not affected by the fault.
  shell_->fail_on(shell::HeadlessFault::navigate);
  const std::string before = current_url();
  shell_->post_open_urls({"pelmora://auth/callback?code=1", "pelmora://auth/callback?code=2"});
  shell_->pump();
  EXPECT_EQ(current_url(), before);
  EXPECT_EQ(effects_matching("focus main").size(), 2u) << "each URL is still handled";
}

}  // namespace
}  // namespace vantro::window
