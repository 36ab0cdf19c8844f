/*
 * Checks which navigations load in the window, which are refused and handed to the system browser,
 * and which are refused outright. The table tests call decide_navigation and rewrite_authorize_url
 * directly, with settings taken from the product configuration. The window tests inject requests
 * into a headless shell, then read opened_urls for what reached the browser and current_url for
 * whether the page stayed. The URL alone decides whether a navigation loads; whether a refusal
 * reaches the browser also depends on the frame, the user's gesture and redirects. A redirect
 * takes its gesture from the navigation before it, so the order of injected requests matters.
 */
#include "window/navigation_policy.hpp"

#include <gtest/gtest.h>

#include "window_fixture.hpp"

namespace vantro::window {
namespace {

// The product's values, whatever preset the tests were built with.
// The settings view the configuration, so the configuration outlives every test.
NavigationSettings product() {
  // Built once, on the first call, and kept until the program ends. The settings are returned by
  // value, so a test may overwrite fields in its own copy without changing what the next test
  // gets.
  static const config::AppConfig config = *config::AppConfig::create(config::product_settings());
  return NavigationSettings::from(config);
}

// One URL and the decision expected for it. A row with allow false and a null open stands for a
// link that is dropped: it neither loads in the window nor goes to the browser.
struct Case {
  const char* what;
  const char* url;
  bool allow;
  const char* open;  // nullptr: the opener is not called
};

constexpr const char* kAuth = "https://proj.supabase.co/auth/v1/authorize";
// Repeats the text of kAuth as a macro because the tables join it to other literals at compile
// time, which a pointer constant cannot do.
#define AUTH "https://proj.supabase.co/auth/v1/authorize"
// The service's /auth/callback URL as the form serialiser writes it inside a query, with ":" as
// %3A and "/" as %2F. RET is the /desktop-return URL that takes its place after a rewrite.
#define CB "https%3A%2F%2Fapp.pelmora.com%2Fauth%2Fcallback"
#define RET "https%3A%2F%2Fapp.pelmora.com%2Fdesktop-return"

// The numbers mark the rule that settles each group, and the authorize rule has to come before the
// host rule: the project host is allowed in rule 4, yet its authorize path must leave the window.
// In the worked example redirect_to decodes to the callback URL with ?next=/portfolio; scheme,
// host and path match, so the path becomes /desktop-return, the query is kept and the value is
// encoded again. Values are decoded once, so %252F becomes %2F and is written back as %252F. A
// return URL that does not match is passed on with its value unchanged.
const Case kCases[] = {
    // 1: the sign-in authorize request
    {"worked example", AUTH "?x=1&redirect_to=" CB "%3Fnext%3D%2Fportfolio", false,
     AUTH "?x=1&redirect_to=" RET "%3Fnext%3D%2Fportfolio"},
    {"worked example, return URL written raw in the query",
     AUTH "?x=1&redirect_to=https://app.pelmora.com/auth/callback?next=/portfolio", false,
     AUTH "?x=1&redirect_to=" RET "%3Fnext%3D%2Fportfolio"},
    {"return URL without a query", AUTH "?redirect_to=" CB, false, AUTH "?redirect_to=" RET},
    {"return URL with an empty query", AUTH "?redirect_to=" CB "%3F", false,
     AUTH "?redirect_to=" RET "%3F"},
    {"return URL's fragment dropped, its query kept as serialised",
     AUTH "?redirect_to=" CB "%3Fnext%3D%252Fa%23frag", false,
     AUTH "?redirect_to=" RET "%3Fnext%3D%252Fa"},
    {"return URL's port and credentials are not compared",
     AUTH "?redirect_to=https%3A%2F%2Fu%3Ap%40app.pelmora.com%3A444%2Fauth%2Fcallback", false,
     AUTH "?redirect_to=" RET},
    {"return URL host in upper case",
     AUTH "?redirect_to=https%3A%2F%2FAPP.pelmora.com%2Fauth%2Fcallback", false,
     AUTH "?redirect_to=" RET},
    {"redirect_to on www.", AUTH "?redirect_to=https%3A%2F%2Fwww.app.pelmora.com%2Fauth%2Fcallback",
     false, AUTH "?redirect_to=https%3A%2F%2Fwww.app.pelmora.com%2Fauth%2Fcallback"},
    {"redirect_to on another host",
     AUTH "?redirect_to=https%3A%2F%2Fevil.example%2Fauth%2Fcallback", false,
     AUTH "?redirect_to=https%3A%2F%2Fevil.example%2Fauth%2Fcallback"},
    {"redirect_to over http", AUTH "?redirect_to=http%3A%2F%2Fapp.pelmora.com%2Fauth%2Fcallback",
     false, AUTH "?redirect_to=http%3A%2F%2Fapp.pelmora.com%2Fauth%2Fcallback"},
    {"redirect_to with a trailing slash", AUTH "?redirect_to=" CB "%2F", false,
     AUTH "?redirect_to=" CB "%2F"},
    {"redirect_to relative", AUTH "?redirect_to=%2Fauth%2Fcallback", false,
     AUTH "?redirect_to=%2Fauth%2Fcallback"},
    {"redirect_to not a URL", AUTH "?redirect_to=no%20url", false, AUTH "?redirect_to=no+url"},
    {"several redirect_to, each judged",
     AUTH "?redirect_to=" CB "&redirect_to=%2Fx&redirect_to=" CB, false,
     AUTH "?redirect_to=" RET "&redirect_to=%2Fx&redirect_to=" RET},
    {"other pairs decoded and encoded again, fragment kept",
     AUTH "?scope=openid%20email&a=~&redirect_to=" CB "#state", false,
     AUTH "?scope=openid+email&a=%7E&redirect_to=" RET "#state"},
    {"name in another case is not redirect_to", AUTH "?Redirect_To=" CB, false,
     AUTH "?Redirect_To=" CB},
    {"no query", AUTH, false, AUTH},
    {"empty query", AUTH "?", false, AUTH},
    {"host in upper case in the link", "https://PROJ.Supabase.CO/auth/v1/authorize?redirect_to=" CB,
     false, AUTH "?redirect_to=" RET},
    {"authorize with a trailing slash stays in the window (rule 4)", AUTH "/?redirect_to=" CB, true,
     nullptr},
    {"authorize over http goes to the browser unchanged",
     "http://proj.supabase.co/auth/v1/authorize?redirect_to=" CB, false,
     "http://proj.supabase.co/auth/v1/authorize?redirect_to=" CB},
    {"authorize on the bare domain is not a project host", "https://supabase.co/auth/v1/authorize",
     false, "https://supabase.co/auth/v1/authorize"},
    // 2
    {"data", "data:text/html,<p>hi</p>", true, nullptr},
    {"blob", "blob:https://app.pelmora.com/0b0e8f3e-6a4c-4e4b-9d6f-1f0c2a3b4c5d", true, nullptr},
    // 3
    {"H with path and query", "https://app.pelmora.com/portfolio?tab=1", true, nullptr},
    {"H with an explicit port", "https://app.pelmora.com:8443/alerts", true, nullptr},
    {"H in upper case", "https://APP.Pelmora.COM/Accounts", true, nullptr},
    {"H with credentials and fragment", "https://u:p@app.pelmora.com/#top", true, nullptr},
    {"www. + H", "https://www.app.pelmora.com/", true, nullptr},
    {"checkout", "https://checkout.stripe.com/c/pay/cs_test", true, nullptr},
    {"billing", "https://billing.stripe.com/p/session/x", true, nullptr},
    {"another subdomain of H", "https://api.app.pelmora.com/x", false,
     "https://api.app.pelmora.com/x"},
    {"www.www. + H", "https://www.www.app.pelmora.com/", false, "https://www.www.app.pelmora.com/"},
    {"the parent domain of H", "https://pelmora.com/", false, "https://pelmora.com/"},
    {"another Stripe host", "https://dashboard.stripe.com/", false,
     "https://dashboard.stripe.com/"},
    {"http on H", "http://app.pelmora.com/portfolio", false, "http://app.pelmora.com/portfolio"},
    // 4
    {"Supabase project host", "https://proj.supabase.co/rest/v1/profiles", true, nullptr},
    {"Plaid host", "https://cdn.plaid.com/link/v2/stable/link.html", true, nullptr},
    {"bare Supabase domain", "https://supabase.co/", false, "https://supabase.co/"},
    {"bare Plaid domain", "https://plaid.com/docs", false, "https://plaid.com/docs"},
    {"a look-alike that only contains the suffix", "https://x.plaid.com.evil.example/", false,
     "https://x.plaid.com.evil.example/"},
    {"http on a Plaid host", "http://cdn.plaid.com/", false, "http://cdn.plaid.com/"},
    // 5
    {"about:blank", "about:blank", true, nullptr},
    {"about:srcdoc", "about:srcdoc", true, nullptr},
    {"the local scheme", "vantro://localhost/offline.html", true, nullptr},
    // 6: the full serialisation goes out, query and fragment included
    {"another site", "https://example.com/a?b=c#d", false, "https://example.com/a?b=c#d"},
    {"http, serialised", "HTTP://Example.com", false, "http://example.com/"},
    {"mailto", "mailto:support@pelmora.com?subject=Hi%20there", false,
     "mailto:support@pelmora.com?subject=Hi%20there"},
    // 7
    {"tel", "tel:+15551234567", false, nullptr},
    {"file", "file:///etc/passwd", false, nullptr},
    {"the custom scheme", "pelmora://auth/callback?code=abc", false, nullptr},
    {"javascript", "javascript:alert(1)", false, nullptr},
    {"ws on H", "wss://app.pelmora.com/socket", false, nullptr},
    {"ftp", "ftp://example.com/", false, nullptr},
};

TEST(NavigationPolicy, DecisionTable) {
  const NavigationSettings settings = product();
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.url);
    auto url = url::Url::parse(c.url);
    // Stops the whole test at the first row that does not parse, since the next line dereferences
    // the result; rows after it are then not checked.
    ASSERT_TRUE(url.has_value()) << url.error().message;
    NavigationDecision d = decide_navigation(settings, *url);
    EXPECT_EQ(d.allow, c.allow);
    if (c.open) {
      EXPECT_EQ(d.open, std::optional<std::string>(c.open));
    } else {
      // A null open must give no value at all, which is different from an empty string to open.
      EXPECT_EQ(d.open, std::nullopt);
    }
  }
}

// Calls the rewrite without the decision around it, to show that the other pair, its position and
// the fragment come through and that the result is a new URL.
TEST(NavigationPolicy, RewriteLeavesEverythingButRedirectTo) {
  auto url = url::Url::parse(std::string(kAuth) + "?provider=github&redirect_to=" CB "#f");
  ASSERT_TRUE(url.has_value());
  // The second argument is the origin written into the new return URL, the third the host name a
  // return URL must have to be replaced.
  url::Url out = rewrite_authorize_url(*url, "https://app.pelmora.com", "app.pelmora.com");
  EXPECT_EQ(out.href(), std::string(kAuth) + "?provider=github&redirect_to=" RET "#f");
  EXPECT_EQ(url->href(), std::string(kAuth) + "?provider=github&redirect_to=" CB "#f")
      << "the input is not changed";
}

TEST(NavigationPolicy, DemoOriginWithPortRewritesToItsOrigin) {
  // The demo build's origin carries a port: the replacement is that origin, verbatim.
  NavigationSettings s = product();
  s.service_origin = "https://localhost:8443";
  s.service_host = "localhost";
  auto url = url::Url::parse(std::string(kAuth) +
                             "?redirect_to=https%3A%2F%2Flocalhost%3A8443%2Fauth%2Fcallback");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(decide_navigation(s, *url).open,
            std::string(kAuth) + "?redirect_to=https%3A%2F%2Flocalhost%3A8443%2Fdesktop-return");
  EXPECT_TRUE(decide_navigation(s, *url::Url::parse("https://localhost:8443/portfolio")).allow);
}

TEST(NavigationPolicy, EmptySuffixSettingMatchesNothing) {
  NavigationSettings s = product();
  s.supabase_host_suffix = "";
  s.plaid_host_suffix = "";
  auto url = url::Url::parse(kAuth);
  EXPECT_EQ(decide_navigation(s, *url), (NavigationDecision{false, kAuth}));
}

// ---- installed on the window

using PolicyOnWindow = testing::WindowFixture;

// The requests leave out the frame and gesture arguments and still reach the browser, so the
// defaults stand for a top-level navigation started by the user. The list is compared whole and in
// order, which also proves that the tel link was refused without being opened.
TEST_F(PolicyOnWindow, ExternalLinkOpensOutsideAndWindowStays) {
  start();
  const std::string before = current_url();
  EXPECT_FALSE(shell_->inject_navigation_request(kMainWindow, "https://example.com/x?y#z"));
  EXPECT_FALSE(shell_->inject_navigation_request(kMainWindow, "mailto:a@b.example"));
  EXPECT_FALSE(shell_->inject_navigation_request(kMainWindow, "tel:+1555"));
  EXPECT_EQ(shell_->opened_urls(),
            (std::vector<std::string>{"https://example.com/x?y#z", "mailto:a@b.example"}));
  EXPECT_EQ(current_url(), before);
}

TEST_F(PolicyOnWindow, SignInGoesToTheBrowserRewritten) {
  start();
  const std::string before = current_url();
  // Passes through the same rewrite as the table rows, but here the result is read where the
  // browser would receive it. The window must stay on its page, because the sign-in carries on
  // outside it.
  EXPECT_FALSE(shell_->inject_navigation_request(kMainWindow, AUTH "?redirect_to=" CB));
  EXPECT_EQ(shell_->opened_urls(), (std::vector<std::string>{AUTH "?redirect_to=" RET}));
  EXPECT_EQ(current_url(), before);
}

TEST_F(PolicyOnWindow, FramesAreDecidedAlikeButNeverOpenTheBrowser) {
  // Regression: an embedded frame's refused navigation (an advert, a widget) opened the browser.
  start();
  EXPECT_TRUE(shell_->inject_navigation_request(kMainWindow, "about:blank", true));
  EXPECT_TRUE(shell_->inject_navigation_request(kMainWindow, "data:text/plain,x", true));
  EXPECT_TRUE(
      shell_->inject_navigation_request(kMainWindow, "blob:https://app.pelmora.com/1", true));
  // The gesture argument is left out and so counts as the user's. The frame flag is therefore what
  // keeps this refusal from reaching the browser; the same kind of link at top level is opened.
  EXPECT_FALSE(shell_->inject_navigation_request(kMainWindow, "https://example.com/", true));
  EXPECT_TRUE(shell_->opened_urls().empty());
}

TEST_F(PolicyOnWindow, ProgramNavigationCountsAsTheUsers) {
  // A menu command or a deep link navigates for the user: a redirect of it may open the
  // browser; the page's own script navigation after it may not.
  start();
  open_service_path(*app_, "/support");
  shell_->pump();
  // The last three arguments say: not a frame, no gesture of its own, and a redirect. The right to
  // open the browser can thus come only from the program's navigation just before it. The next
  // request is no redirect, so it inherits nothing and its refusal stays silent.
  shell_->inject_navigation_request(kMainWindow, "https://help.example/desk", false, false, true);
  shell_->inject_navigation_request(kMainWindow, "https://example.com/by-script", false, false);
  EXPECT_EQ(shell_->opened_urls(), (std::vector<std::string>{"https://help.example/desk"}));
}

// Who started a navigation decides only whether a refusal reaches the opener; what loads in the
// window is the same table whoever asks.
struct Started {
  // A URL together with who started its navigation. The frame and user_gesture fields go to the
  // shell as they are; allow and open are the two results, checked separately.
  const char* what;
  const char* url;
  bool frame;
  bool user_gesture;
  bool allow;
  const char* open;  // nullptr: the opener is not called
};

// The same links come back with a different starter, so a change in the result can be traced to
// that alone: the sign-in link is opened when clicked at top level, but not from a script and not
// from inside a frame, even with a click. The last two rows load without any gesture, since a
// gesture matters just for refused navigations.
const Started kStarted[] = {
    {"click on an outside link", "https://example.com/a", false, true, false,
     "https://example.com/a"},
    {"script on the page, no click", "https://example.com/a", false, false, false, nullptr},
    {"plain http by script", "http://app.pelmora.com/", false, false, false, nullptr},
    {"mail link by script", "mailto:a@b.example", false, false, false, nullptr},
    {"click inside a frame", "https://example.com/a", true, true, false, nullptr},
    {"frame added by script", "https://ads.example/frame", true, false, false, nullptr},
    {"http frame added by script", "http://ads.example/frame", true, false, false, nullptr},
    {"sign-in clicked", AUTH "?redirect_to=" CB, false, true, false, AUTH "?redirect_to=" RET},
    {"sign-in by script", AUTH "?redirect_to=" CB, false, false, false, nullptr},
    {"sign-in inside a frame", AUTH "?redirect_to=" CB, true, true, false, nullptr},
    {"service page by script", "https://app.pelmora.com/alerts", false, false, true, nullptr},
    {"partner frame by script", "https://checkout.stripe.com/c", true, false, true, nullptr},
};

TEST_F(PolicyOnWindow, RefusalOpensOutsideOnlyWhenTheUserStartedTheTopLevelNavigation) {
  start();
  for (const Started& c : kStarted) {
    // Opened URLs add up across requests. Without this, the link opened by the first row would
    // still be in the list when the second row expects it to be empty.
    shell_->clear_effects();
    EXPECT_EQ(shell_->inject_navigation_request(kMainWindow, c.url, c.frame, c.user_gesture),
              c.allow)
        << c.what;
    // Stays empty when the row has no URL to open, so such a row asserts that nothing was opened
    // instead of skipping the check.
    std::vector<std::string> expected;
    if (c.open) expected.emplace_back(c.open);
    EXPECT_EQ(shell_->opened_urls(), expected) << c.what;
  }
}

// Follows a gesture through several requests in a row. The redirect steps are injected with
// user_gesture false, so a URL opened by one of them must have taken the gesture from an earlier
// step.
TEST_F(PolicyOnWindow, RedirectKeepsTheGestureOfTheNavigationItFollows) {
  struct Step {
    const char* url;
    bool user_gesture;
    bool redirect;
  };
  struct Chain {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> opened;
  };
  // In the chain redirected twice, the click on /go passes to /go2 and from there to example.com,
  // which is opened. In the chain with a script after a click, the scripted /go replaces the
  // click's gesture, so its redirect opens nothing. In the last chain the clicked link is itself
  // refused and opened outside; the redirect after it has no navigation in the window to follow,
  // and just the first URL is listed.
  const Chain chains[] = {
      {"clicked service link redirected outside",
       {{"https://app.pelmora.com/go", true, false}, {"https://example.com/x", false, true}},
       {"https://example.com/x"}},
      {"clicked link redirected twice",
       {{"https://app.pelmora.com/go", true, false},
        {"https://app.pelmora.com/go2", false, true},
        {"https://example.com/x", false, true}},
       {"https://example.com/x"}},
      {"scripted service link redirected outside",
       {{"https://app.pelmora.com/go", false, false}, {"https://example.com/x", false, true}},
       {}},
      {"a click, then a script navigation that redirects",
       {{"https://app.pelmora.com/a", true, false},
        {"https://app.pelmora.com/go", false, false},
        {"https://example.com/x", false, true}},
       {}},
      {"a scripted service page redirected outside after a click elsewhere",
       {{"https://example.com/clicked", true, false},
        {"https://app.pelmora.com/go", false, false},
        {"https://example.com/x", false, true}},
       {"https://example.com/clicked"}},
      {"a refused click leaves nothing for a later redirect to inherit",
       {{"https://example.com/first", true, false}, {"https://example.com/x", false, true}},
       {"https://example.com/first"}},
  };
  start();
  for (const Chain& chain : chains) {
    // Empties the list of opened URLs between chains. The chains do not lean on one another for
    // the gesture either: each begins with a step that is not a redirect and so brings its own.
    shell_->clear_effects();
    for (const Step& step : chain.steps) {
      shell_->inject_navigation_request(kMainWindow, step.url, false, step.user_gesture,
                                        step.redirect);
    }
    EXPECT_EQ(shell_->opened_urls(), chain.opened) << chain.what;
  }
}

TEST_F(PolicyOnWindow, UnparseableRequestIsRefused) {
  // The shell refuses a URL its parser rejects instead of letting it through unasked.
  start();
  EXPECT_FALSE(shell_->inject_navigation_request(kMainWindow, "https://exa mple.com/"));
  // Without a parsed URL there is no decision and no serialised address to pass on, so nothing is
  // opened even though the request counts as the user's.
  EXPECT_TRUE(shell_->opened_urls().empty());
}

// Makes the opener fail and expects the same refusal. If the failure turned into permission, the
// outside page would load in the application's own window.
TEST_F(PolicyOnWindow, OpenerFailureKeepsTheDenial) {
  start();
  shell_->fail_on(shell::HeadlessFault::open_url);
  const std::string before = current_url();
  EXPECT_FALSE(shell_->inject_navigation_request(kMainWindow, "https://example.com/"));
  EXPECT_EQ(current_url(), before);
}

}  // namespace
}  // namespace vantro::window
