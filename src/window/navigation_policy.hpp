#pragma once
// The main window's navigation policy: which URLs load in the window, which go to the system
// URL opener (browser, mail client), and which are refused. The decision itself is a pure
// function of the settings and the parsed URL; navigation_policy adds the one side effect.
#include <optional>
#include <string>
#include <string_view>

#include "config/app_handle.hpp"
#include "url/url.hpp"

namespace vantro::window {

// The settings the decision reads. Views into the configuration, which outlives every window.
struct NavigationSettings {
  std::string_view service_origin;  // "https://H" (a port only in the demo)
  std::string_view service_host;    // H
  std::string_view stripe_checkout_host;
  std::string_view stripe_billing_host;
  std::string_view supabase_host_suffix;  // begins with "."
  std::string_view plaid_host_suffix;     // begins with "."
  std::string_view local_scheme = shell::Shell::local_scheme();

  static NavigationSettings from(const config::AppConfig& config);
};

struct NavigationDecision {
  bool allow = false;
  // The URL text to hand to the system URL opener, if any.
  std::optional<std::string> open;
  friend bool operator==(const NavigationDecision&, const NavigationDecision&) = default;
};

NavigationDecision decide_navigation(const NavigationSettings& settings, const url::Url& url);

// The sign-in authorize request with each "redirect_to" that names ServiceOrigin's
// "/auth/callback" pointed at "/desktop-return" instead (its query kept, its fragment dropped).
url::Url rewrite_authorize_url(const url::Url& url, std::string_view service_origin,
                               std::string_view service_host);

// Whether a refused navigation may go to the system URL opener: only a top-level one the user
// started. An embedded frame (an advert, a widget) or a page's own script never opens the
// browser or the mail client.
bool refusal_may_open(const shell::NavigationRequest& request);

// The navigation hook of the main window: the decision with its side effect, the opener called
// only as refusal_may_open allows. UI thread. The opener's result is ignored: the navigation
// stays cancelled either way.
shell::NavigationVerdict navigation_policy(const config::AppHandle& app,
                                           const shell::NavigationRequest& request);

}  // namespace vantro::window
