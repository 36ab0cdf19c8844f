#include "window/navigation_policy.hpp"

#include "url/form_urlencoded.hpp"

namespace vantro::window {
namespace {

constexpr std::string_view kAuthorizePath = "/auth/v1/authorize";
constexpr std::string_view kCallbackPath = "/auth/callback";
constexpr std::string_view kDesktopReturnPath = "/desktop-return";

// Each suffix begins with a dot, so the bare registrable domain does not match. An empty
// setting matches nothing rather than every host.
bool ends_with_suffix(std::string_view host, std::string_view suffix) {
  return !suffix.empty() && host.ends_with(suffix);
}

bool is_exact_host(const NavigationSettings& s, std::string_view host) {
  // Four literal entries: H, "www." + H, and the two payment hosts. No other subdomain of H.
  if (host == s.service_host) return true;
  if (host.starts_with("www.") && host.substr(4) == s.service_host) return true;
  return host == s.stripe_checkout_host || host == s.stripe_billing_host;
}

std::optional<std::string> desktop_return_for(std::string_view value,
                                              std::string_view service_origin,
                                              std::string_view service_host) {
  auto target = url::Url::parse(value);  // absolute only: no base
  if (!target || target->scheme() != "https" || target->hostname() != service_host ||
      target->pathname() != kCallbackPath) {
    return std::nullopt;
  }
  std::string replacement(service_origin);
  replacement += kDesktopReturnPath;
  if (auto query = target->query()) {
    // Kept even when empty: "...callback?" becomes "...desktop-return?".
    replacement += '?';
    replacement += *query;
  }
  return replacement;
}

}  // namespace

NavigationSettings NavigationSettings::from(const config::AppConfig& config) {
  NavigationSettings s;
  s.service_origin = config.service_origin;
  s.service_host = config.service_host;
  s.stripe_checkout_host = config.stripe_checkout_host;
  s.stripe_billing_host = config.stripe_billing_host;
  s.supabase_host_suffix = config.supabase_host_suffix;
  s.plaid_host_suffix = config.plaid_host_suffix;
  return s;
}

url::Url rewrite_authorize_url(const url::Url& url, std::string_view service_origin,
                               std::string_view service_host) {
  url::Url copy = url;
  url::FormPairs pairs = url::parse_form_urlencoded(url.query().value_or(""));
  for (auto& [name, value] : pairs) {
    if (name != "redirect_to") continue;
    if (auto replaced = desktop_return_for(value, service_origin, service_host)) {
      value = std::move(*replaced);
    }
  }
  copy.set_query_from_form(url::serialize_form_urlencoded(pairs));
  return copy;
}

NavigationDecision decide_navigation(const NavigationSettings& s, const url::Url& url) {
  const std::string_view scheme = url.scheme();
  // A URL without a host has the empty host; port, credentials and fragment are never looked at.
  const std::string host = url.has_host() ? url.hostname() : std::string();
  const bool https = scheme == "https";

  // 1: sign-in goes through the system browser, returning to the desktop page.
  if (https && ends_with_suffix(host, s.supabase_host_suffix) && url.pathname() == kAuthorizePath) {
    return {false, rewrite_authorize_url(url, s.service_origin, s.service_host).href()};
  }
  // 2
  if (scheme == "data" || scheme == "blob") return {true, std::nullopt};
  // 3
  if (https && is_exact_host(s, host)) return {true, std::nullopt};
  // 4
  if (https && (ends_with_suffix(host, s.supabase_host_suffix) ||
                ends_with_suffix(host, s.plaid_host_suffix))) {
    return {true, std::nullopt};
  }
  // 5: blank pages and the program's own pages.
  if (scheme == "about" || (!s.local_scheme.empty() && scheme == s.local_scheme)) {
    return {true, std::nullopt};
  }
  // 6: everything else on the web, and mail, opens outside the window.
  if (scheme == "http" || https || scheme == "mailto") return {false, url.href()};
  // 7
  return {false, std::nullopt};
}

bool refusal_may_open(const shell::NavigationRequest& request) {
  return request.main_frame && request.user_gesture;
}

shell::NavigationVerdict navigation_policy(const config::AppHandle& app,
                                           const shell::NavigationRequest& request) {
  NavigationDecision decision =
      decide_navigation(NavigationSettings::from(app.config()), request.url);
  if (decision.open && refusal_may_open(request)) (void)app.shell().open_url(*decision.open);
  return decision.allow ? shell::NavigationVerdict::proceed : shell::NavigationVerdict::cancel;
}

}  // namespace vantro::window
